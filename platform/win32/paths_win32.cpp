#include <windows.h>

#include "errors.h"
#include "paths.h"
#include "unicode.h"

namespace dpg {

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(win32::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Names tell a folder here; devices and pipes have names of their own
// (\\.\), which nobody gives for a video.
void RefuseNonRegularFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(win32::Widen(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    throw EFOpenError(path, TFileErrc::NotRegularFile);
}

}  // namespace dpg
