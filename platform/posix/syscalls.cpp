/*
 * Builds one constant table of the real calls and a separate, changeable copy that Sys() hands
 * out.
 */
#include "syscalls.h"

#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

namespace dpg::posix {

const TSysCalls& RealSysCalls() {
  // Entries are matched to the fields by position, so both orders must agree. openat is variadic
  // in C, hence the wrapper.
  static const TSysCalls calls = {
      [](int dirfd, const char* path, int flags, mode_t mode) {
        return ::openat(dirfd, path, flags, mode);
      },
      ::close,
      ::dup,
      ::read,
      ::write,
      ::pread,
      ::pwrite,
      ::splice,
      ::fstat,
      ::fstatat,
      ::fchmod,
      ::fchown,
      ::fgetxattr,
      ::fsetxattr,
      ::ftruncate,
      ::flock,
      ::linkat,
      ::renameat,
      ::unlinkat,
  };
  return calls;
}

TSysCalls& Sys() {
  static TSysCalls calls = RealSysCalls();
  return calls;
}

}  // namespace dpg::posix
