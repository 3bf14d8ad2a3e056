// The temporaries on Windows: hidden files beside the output, open to the
// user only, held open without delete sharing while they
// live so that the clean-up of dead runs' temporaries (see replacing_file.cpp)
// can't remove them.  The handle has no access to the contents and shares
// reading and writing: the library that fills the file and the join that
// reads it open it by its name.
#include <windows.h>
#include <sddl.h>

#include <vector>

#include "errors.h"
#include "named_temporary.h"
#include "paths.h"
#include "syscalls.h"
#include "temp_name.h"
#include "temporary_file.h"
#include "unicode.h"

namespace dpg {
namespace {

// A security descriptor that gives the user running the program, and
// nobody else, access: what 0600 is on POSIX.
class TUserOnly {
 public:
  TUserOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    wchar_t* sid = nullptr;
    if (size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
      // Protected (nothing inherited from the folder); full access for the user.
      const std::wstring text = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
      ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                           &descriptor_, nullptr);
      LocalFree(sid);
    }
    CloseHandle(token);
  }
  ~TUserOnly() { LocalFree(descriptor_); }
  TUserOnly(const TUserOnly&) = delete;
  TUserOnly& operator=(const TUserOnly&) = delete;

  // nullptr (the folder's defaults) when the descriptor could not be made.
  SECURITY_ATTRIBUTES* Attributes() {
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
    return descriptor_ != nullptr ? &attributes_ : nullptr;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

TTemporaryFile::TTemporaryFile(const std::string& beside, const std::string& error_path) {
  const std::string folder = beside.substr(0, beside.size() - ExtractFileName(beside).size());
  win32::RemoveStaleTemporaries(folder);
  TUserOnly user_only;
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
    path_ = folder + RandomTempName();
    file_ = win32::THandle(win32::Sys().CreateFileW(
        win32::Widen(path_).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
        user_only.Attributes(), CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
    error = file_.IsOpen() ? 0 : GetLastError();
  }
  if (error != 0) throw EFCreateError(error_path, static_cast<int>(error));
}

TTemporaryFile::~TTemporaryFile() {
  file_.Close();
  win32::Sys().DeleteFileW(win32::Widen(path_).c_str());
}

}  // namespace dpg
