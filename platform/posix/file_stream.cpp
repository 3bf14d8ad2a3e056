/*
 * Reads files on POSIX through a descriptor that file_ owns, so a failure after the open closes it
 * without a cleanup step. Opening by path checks the file and takes the lock that the mode asks
 * for before the stream exists. Seek and Read then share the kernel's file position, which Size
 * puts back and Identity leaves alone.
 */
#include "file_stream.h"

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "errors.h"
#include "locks.h"
#include "text.h"

namespace dpg {
namespace {

using posix::LockError;
using posix::Sys;
using posix::TFileDescriptor;

// Largest count that one read() or write() call transfers on Linux.
constexpr std::size_t kMaxTransfer = 0x7ffff000;

// Repeats an open that a signal interrupted. The permission argument is 0, so flags must not
// include O_CREAT.
int OpenRetrying(const std::string& path, int flags) {
  int fd;
  do fd = Sys().openat(AT_FDCWD, NativePath(path).c_str(), flags, 0);
  while (fd < 0 && errno == EINTR);
  return fd;
}

TFileDescriptor OpenExisting(const std::string& path, std::uint16_t mode) {
  // O_NONBLOCK keeps a FIFO from hanging the open; it is cleared right after.
  TFileDescriptor fd(OpenRetrying(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.IsOpen()) throw EFOpenError(path, errno);
  struct stat st;
  if (Sys().fstat(fd.Get(), &st) != 0) throw EFOpenError(path, errno);
  // Opening a folder for reading succeeds on POSIX, so it is refused here and not at the first
  // read.
  if (S_ISDIR(st.st_mode)) throw EFOpenError(path, EISDIR);
  if (fcntl(fd.Get(), F_SETFL, 0) != 0) throw EFOpenError(path, errno);
  // fmOpenRead is 0 and sets neither bit, so it asks for the exclusive lock. fmShareDenyWrite asks
  // for a shared one, which several readers can hold together.
  if ((mode & fmShareDenyNone) == 0) {
    if (int error = posix::TryLock(fd.Get(), mode & fmShareDenyWrite ? LOCK_SH : LOCK_EX))
      throw EFOpenError(path, LockError(error));
  }
  return fd;
}

}  // namespace

TFileStream::TFileStream(const std::string& path, std::uint16_t mode)
    : path_(path), file_(OpenExisting(path, mode)) {}

// Takes the descriptor over as it is: no lock is requested and the position stays where the caller
// left it.
TFileStream::TFileStream(const std::string& path, TNativeFile file)
    : path_(path), file_(std::move(file)) {}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
               : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                   : SEEK_END;
  off_t position = lseek(file_.Get(), offset, whence);
  if (position < 0) throw EReadError(path_, errno);
  return position;
}

std::int64_t TFileStream::Size() {
  std::int64_t current = Position();
  std::int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(current, TSeekOrigin::soBeginning);
  return end;
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = Sys().read(file_.Get(), bytes + done, std::min(count - done, kMaxTransfer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EReadError(path_, errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

TFileIdentity TFileStream::Identity() const {
  struct stat st;
  if (Sys().fstat(file_.Get(), &st) != 0) throw EReadError(path_, errno);
  // Inode numbers repeat between file systems, so the device number has to go with them.
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// When the file ends early, the bytes that were read stay in buffer and the position stays after
// them.
void TFileStream::ReadBuffer(void* buffer, std::size_t count) {
  if (Read(buffer, count) != count) throw EReadError(path_, TFileErrc::EndOfFile);
}

}  // namespace dpg
