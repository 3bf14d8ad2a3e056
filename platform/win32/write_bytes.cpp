// Bytes from memory into a file: the parts of a replacing output that are
// made rather than copied, and the streams of TOutputFile.
#include <windows.h>

#include <algorithm>

#include "errors.h"
#include "file_copy.h"
#include "output_file.h"
#include "syscalls.h"
#include "unicode.h"

namespace dpg {

TNativeFile CreateOutputFile(const std::string& path) {
  // Opened, then emptied: a create that replaces (CREATE_ALWAYS) refuses a
  // hidden file, which the temporaries are.  Others may read it meanwhile.
  win32::THandle file(win32::Sys().CreateFileW(win32::Widen(path).c_str(), GENERIC_WRITE,
                                               FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsOpen() || !SetEndOfFile(file.Get()))
    throw EFCreateError(path, static_cast<int>(GetLastError()));
  return file;
}

void WriteNativeFile(const TNativeFile& file, const void* bytes, std::size_t count,
                     const std::string& path) {
  const auto* next = static_cast<const char*>(bytes);
  while (count > 0) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(count, 1 << 20));
    DWORD n = 0;
    if (!win32::Sys().WriteFile(file.Get(), next, want, &n, nullptr))
      throw EWriteError(path, static_cast<int>(GetLastError()));
    if (n == 0) throw EWriteError(path, ERROR_WRITE_FAULT);
    next += n;
    count -= n;
  }
}

void WriteFileBytes(TReplacingFile& target, const void* bytes, std::size_t count) {
  WriteNativeFile(target.File(), bytes, count, target.TargetPath());
}

void WriteFileBytesAt(TReplacingFile& target, std::uint64_t position, const void* bytes,
                      std::size_t count) {
  const HANDLE file = target.File().Get();
  const auto* next = static_cast<const char*>(bytes);
  while (count > 0) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(count, 1 << 20));
    // On a handle opened for plain (not overlapped) use, the offset makes
    // this one write positional; it also moves the file pointer.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD n = 0;
    if (!win32::Sys().WriteFile(file, next, want, &n, &at))
      throw EWriteError(target.TargetPath(), static_cast<int>(GetLastError()));
    if (n == 0) throw EWriteError(target.TargetPath(), ERROR_WRITE_FAULT);
    next += n;
    position += n;
    count -= n;
  }
  // Later writes go to the end again.
  if (!SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END))
    throw EWriteError(target.TargetPath(), static_cast<int>(GetLastError()));
}

}  // namespace dpg
