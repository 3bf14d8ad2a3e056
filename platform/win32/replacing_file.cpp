// The replacing output on Windows: a hidden temporary file beside the
// target, opened without sharing, made a normal file and moved over the
// target when complete.
#include <windows.h>

#include "errors.h"
#include "file_copy.h"
#include "named_temporary.h"
#include "paths.h"
#include "syscalls.h"
#include "temp_name.h"
#include "unicode.h"

namespace dpg {
namespace {

using win32::Sys;
using win32::THandle;
using win32::Widen;

int LastError() { return static_cast<int>(GetLastError()); }

// The folder part of path, with its separator, or "".
std::string FolderOf(const std::string& path) {
  return path.substr(0, path.size() - ExtractFileName(path).size());
}

// Volume serial number and file index: what makes a file the same file.
bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

// Opens an existing file for nothing but its identity, beside any program
// that holds it: reading attributes is outside what sharing controls.
THandle OpenForIdentity(const std::wstring& path) {
  return THandle(Sys().CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

struct TReplacingFile::TState {
  std::wstring target;  // as given
  std::wstring temp;    // empty when the target is written in place
  THandle file;
  bool committed = false;
};

TReplacingFile::TReplacingFile(const std::string& target_path, const TFileStream& source,
                               const TReplaceOptions& options)
    : target_path_(target_path), options_(options), state_(std::make_unique<TState>()) {
  TState& s = *state_;
  s.target = Widen(target_path);
  const DWORD attributes = GetFileAttributesW(s.target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      throw EFCreateError(target_path, TFileErrc::NotRegularFile);
    // Which file it is first: the source itself is held by us, so the test
    // below would only tell that it is in use.
    THandle identity = OpenForIdentity(s.target);
    const bool is_source = identity.IsOpen() && SameFile(identity.Get(), source.File().Get());
    if (is_source && !options_.may_replace_source)
      throw EFCreateError(target_path, TFileErrc::IsTheSource);
    for (const TFileStream* more : options_.more_sources)
      if (identity.IsOpen() && SameFile(identity.Get(), more->File().Get()))
        throw EFCreateError(target_path, TFileErrc::IsTheSource);
    if (is_source) {
      // Truncating the source would destroy what is being copied.
      options_.allow_in_place = false;
    } else {
      // Opening without sharing tests what a plain create would need: a
      // file another program holds open is refused with the system's reason.
      THandle existing(Sys().CreateFileW(s.target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!existing.IsOpen()) throw EFCreateError(target_path, LastError());
    }
  }
  win32::RemoveStaleTemporaries(FolderOf(target_path));
  CreateTemporary();
}

void TReplacingFile::CreateTemporary() {
  TState& s = *state_;
  const std::string folder = FolderOf(target_path_);
  int error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
    std::wstring temp = Widen(folder + RandomTempName());
    s.file = THandle(Sys().CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN, nullptr));
    error = s.file.IsOpen() ? 0 : LastError();
    if (error == 0) s.temp = temp;
  }
  if (error == 0) return;
  // A folder that takes no new file, but the target can be written: in place.
  if (error == ERROR_ACCESS_DENIED && options_.allow_in_place) {
    s.file = THandle(Sys().CreateFileW(s.target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       TRUNCATE_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (s.file.IsOpen()) return;
  }
  throw EFCreateError(target_path_, error);
}

const TNativeFile& TReplacingFile::File() const { return state_->file; }

TFileStream TReplacingFile::ReadBack() const {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), state_->file.Get(), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    throw EReadError(target_path_, LastError());
  return TFileStream(target_path_, THandle(copy));
}

void TReplacingFile::Commit() {
  TState& s = *state_;
  if (s.committed) return;
  if (!s.temp.empty()) {
    // The move keeps the temporary's attributes: the output must not be hidden.
    FILE_BASIC_INFO normal{};
    normal.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(s.file.Get(), FileBasicInfo, &normal, sizeof normal))
      throw EWriteError(target_path_, LastError());
  }
  if (const unsigned long error = s.file.Close()) throw EWriteError(target_path_, static_cast<int>(error));
  if (!s.temp.empty() &&
      !Sys().MoveFileExW(s.temp.c_str(), s.target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw EWriteError(target_path_, LastError());
  s.committed = true;
}

TReplacingFile::~TReplacingFile() {
  TState& s = *state_;
  s.file.Close();
  if (!s.committed && !s.temp.empty()) Sys().DeleteFileW(s.temp.c_str());
}

}  // namespace dpg
