#include "temporary_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "errors.h"
#include "paths.h"
#include "signal_cleanup.h"
#include "temp_name.h"
#include "text.h"

namespace dpg {

TTemporaryFile::TTemporaryFile(const std::string& beside, const std::string& error_path) {
  const std::string folder = beside.substr(0, beside.size() - ExtractFileName(beside).size());
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    path_ = folder + RandomTempName();
    fd = open(NativePath(path_).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) throw EFCreateError(error_path, errno);
  }
  file_ = TNativeFile(fd);
  signal_slot_ = posix::ArmRemovalOnSignal(AT_FDCWD, NativePath(path_));
  // A shared lock marks it as alive: the clean-up of dead runs' temporaries
  // passes over locked ones.
  flock(fd, LOCK_SH | LOCK_NB);
}

TTemporaryFile::~TTemporaryFile() {
  unlink(NativePath(path_).c_str());
  posix::DisarmRemovalOnSignal(signal_slot_);
}

}  // namespace dpg
