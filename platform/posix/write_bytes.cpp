// Bytes from memory into a file: the parts of a replacing output that are
// made rather than copied, and the streams of TOutputFile.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "errors.h"
#include "file_copy.h"
#include "output_file.h"
#include "syscalls.h"
#include "text.h"

namespace dpg {

// An existing file is emptied at once by O_TRUNC; a new one gets mode 0666 less the umask. The
// returned object takes over the descriptor.
TNativeFile CreateOutputFile(const std::string& path) {
  int fd;
  do fd = posix::Sys().openat(AT_FDCWD, NativePath(path).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) throw EFCreateError(path, errno);
  return TNativeFile(fd);
}

void WriteNativeFile(const TNativeFile& file, const void* bytes, std::size_t count,
                     const std::string& path) {
  const auto* next = static_cast<const char*>(bytes);
  // One write may take only part of the bytes: if 4 of 10 go out, next moves on by 4 and 6 remain.
  // A count of 0 makes no call.
  while (count > 0) {
    const ssize_t n = posix::Sys().write(file.Get(), next, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EWriteError(path, errno);
    // A write that takes nothing sets no errno, and repeating it might never end.
    if (n == 0) throw EWriteError(path, EIO);
    next += n;
    count -= static_cast<std::size_t>(n);
  }
}

void WriteFileBytes(TReplacingFile& target, const void* bytes, std::size_t count) {
  WriteNativeFile(target.File(), bytes, count, target.TargetPath());
}

// pwrite leaves the file's own offset alone, so WriteFileBytes later continues where it had
// stopped. position moves together with next, which puts the rest of a partial write in its place.
void WriteFileBytesAt(TReplacingFile& target, std::uint64_t position, const void* bytes,
                      std::size_t count) {
  const auto* next = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t n = posix::Sys().pwrite(target.File().Get(), next, count, static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EWriteError(target.TargetPath(), errno);
    if (n == 0) throw EWriteError(target.TargetPath(), EIO);
    next += n;
    position += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
}

}  // namespace dpg
