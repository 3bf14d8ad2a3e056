#include <sys/stat.h>

#include "paths.h"
#include "text.h"

namespace dpg {

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace dpg
