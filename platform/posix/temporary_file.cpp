/*
 * Makes a named temporary file in the folder of a given file and removes it on destruction. The
 * constructor clears stale temporaries there, creates the new file, then arms its removal on a
 * signal. path_ must be complete before that last step.
 */
#include "temporary_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "errors.h"
#include "named_temporary.h"
#include "paths.h"
#include "signal_cleanup.h"
#include "text.h"

namespace dpg {

TTemporaryFile::TTemporaryFile(const std::string& beside, const std::string& error_path) {
  // Keeps the trailing separator, so that folder + name is a path; a bare file name leaves it
  // empty.
  const std::string folder = beside.substr(0, beside.size() - ExtractFileName(beside).size());
  posix::TFileDescriptor folder_fd(
      open(folder.empty() ? "." : NativePath(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.IsOpen()) throw EFCreateError(error_path, errno);
  posix::RemoveStaleTemporaries(folder_fd.Get());
  // Shared: the join reads it back through a stream of its own, which
  // takes a shared lock too.
  std::string name;
  if (int error = posix::CreateNamedTemporary(folder_fd.Get(), LOCK_SH, file_, name))
    throw EFCreateError(error_path, error);
  path_ = folder + name;
  signal_slot_ = posix::ArmRemovalOnSignal(AT_FDCWD, NativePath(path_));
}

TTemporaryFile::~TTemporaryFile() {
  posix::ReleaseTemporary(file_.Get());
  unlink(NativePath(path_).c_str());
  // Disarmed last, so that a signal arriving before the unlink still removes the file.
  posix::DisarmRemovalOnSignal(signal_slot_);
}

}  // namespace dpg
