// The system's error texts and absolute paths on Windows.
#include <windows.h>

#include <cerrno>

#include "errors.h"
#include "unicode.h"

namespace dpg {
namespace {

// Windows' error codes, with the system's texts in the user's language.
class TWin32Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }
  // FormatMessageW allocates the buffer itself, so it is given the address of text, and the result
  // goes back through LocalFree. A code the system has no text for gives length 0 and becomes
  // "Error " and its number.
  std::string message(int value) const override {
    wchar_t* text = nullptr;
    // Inserts such as %1 stay in the text as they are, since no arguments are passed for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(value), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0) return "Error " + std::to_string(value);
    std::wstring message(text, length);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' '))
      message.pop_back();
    return win32::Narrow(message);
  }
};

}  // namespace

std::error_code SystemError(int error_number) {
  // An error_code keeps only a pointer to its category, and categories compare by address, so all
  // codes share this one static object.
  static const TWin32Category category;
  return {error_number, category};
}

// ENOSPC, for example, becomes ERROR_DISK_FULL, so its text is Windows' own; an errno outside the
// table keeps its number in the generic category.
std::error_code CLibraryError(int errno_value) {
  struct TPair {
    int errno_value;
    DWORD windows_code;
  };
  static constexpr TPair kSameMeaning[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND},   {EACCES, ERROR_ACCESS_DENIED},
      {ENOSPC, ERROR_DISK_FULL},        {EEXIST, ERROR_FILE_EXISTS},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES}, {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {EROFS, ERROR_WRITE_PROTECT},     {EPIPE, ERROR_BROKEN_PIPE},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY}};
  for (const TPair& pair : kSameMeaning)
    if (pair.errno_value == errno_value) return SystemError(static_cast<int>(pair.windows_code));
  return {errno_value, std::generic_category()};
}

std::string ErrorText(const std::error_code& code) { return code.message(); }

std::string AbsolutePath(const std::string& path) {
  const std::wstring wide = win32::Widen(path);
  // With size 0 the call returns the room needed including the closing null, the second call the
  // length without it: 7, then 6 for C:\a\b. The resize cuts that null off.
  DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (path.empty() || length == 0) return path;
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  full.resize(length);
  return win32::Narrow(full);
}

}  // namespace dpg
