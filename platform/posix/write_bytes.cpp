// Bytes from memory into a replacing output, for the parts of a file that
// are made rather than copied.
#include <unistd.h>

#include <cerrno>

#include "errors.h"
#include "file_copy.h"
#include "syscalls.h"

namespace dpg {

void WriteFileBytes(TReplacingFile& target, const void* bytes, std::size_t count) {
  const auto* next = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t n = posix::Sys().write(target.File().Get(), next, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EWriteError(target.TargetPath(), errno);
    if (n == 0) throw EWriteError(target.TargetPath(), EIO);
    next += n;
    count -= static_cast<std::size_t>(n);
  }
}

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
