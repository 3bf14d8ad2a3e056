// The system calls of the file layer, reached through one table so that
// tests can replace an entry to inject a failure (see tests/file_copy_test.cpp).
// Programs never change it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace dpg::posix {

struct TSysCalls {
  int (*openat)(int dirfd, const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*dup)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
  ssize_t (*splice)(int fd_in, loff_t* off_in, int fd_out, loff_t* off_out, size_t count,
                    unsigned flags);
  int (*fstat)(int fd, struct stat* st);
  int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
  int (*ftruncate)(int fd, off_t length);
  int (*flock)(int fd, int operation);
  int (*linkat)(int old_dirfd, const char* old_path, int new_dirfd, const char* new_path,
                int flags);
  int (*renameat)(int old_dirfd, const char* old_path, int new_dirfd, const char* new_path);
  int (*unlinkat)(int dirfd, const char* path, int flags);
};

// The table in use; the real calls unless a test replaced some.
TSysCalls& Sys();
// The real calls.
const TSysCalls& RealSysCalls();

}  // namespace dpg::posix
