// The advisory locks that stand in for Windows' share modes.
#pragma once

#include <sys/file.h>

#include <cerrno>
#include <system_error>

#include "errors.h"
#include "syscalls.h"

namespace dpg::posix {

// The error of a failed flock(): a lock held elsewhere means "in use".
inline std::error_code LockError(int error) {
  return error == EWOULDBLOCK ? make_error_code(TFileErrc::InUse) : SystemError(error);
}

// Takes the lock (LOCK_SH or LOCK_EX) without waiting.  Returns 0 when it is
// held, or when the file system has no locks (NFS without a lock daemon,
// FUSE, some network file systems): there nobody can hold one either, so the
// work goes on without.  Otherwise the errno of the failure.
inline int TryLock(int fd, int operation) {
  if (Sys().flock(fd, operation | LOCK_NB) == 0) return 0;
  const int error = errno;
  return error == ENOLCK || error == ENOTSUP || error == EOPNOTSUPP || error == EINVAL ? 0 : error;
}

}  // namespace dpg::posix
