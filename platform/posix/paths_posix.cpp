/*
 * Tells regular files from everything else through stat(), so a link counts as what it leads to.
 */
#include <sys/stat.h>

#include <cerrno>

#include "errors.h"
#include "paths.h"
#include "text.h"

namespace dpg {

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void RefuseNonRegularFile(const std::string& path) {
  struct stat st;
  // Any stat() failure, a missing file included, passes without an error here.
  if (stat(NativePath(path).c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) throw EFOpenError(path, EISDIR);
  if (!S_ISREG(st.st_mode)) throw EFOpenError(path, TFileErrc::NotRegularFile);
}

}  // namespace dpg
