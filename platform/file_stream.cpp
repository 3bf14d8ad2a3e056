/*
 * Opens or creates a file under an advisory lock, then serves seeks and reads from that one
 * descriptor until the destructor closes it, which also ends the lock. The constructor picks one
 * of two helpers, and each returns a locked descriptor or closes it and throws. Seek and Read
 * share the kernel's file position, so a seek decides where the next read starts.
 */
#include "file_stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "errors.h"

namespace dpg {
namespace {

// Largest count that one read() or write() call transfers on Linux.
constexpr std::size_t kMaxTransfer = 0x7ffff000;

int OpenExisting(const std::string& path, std::uint16_t mode) {
  // O_NONBLOCK keeps a FIFO from hanging the open; it is cleared right after.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw EFOpenError(path, errno);
  struct stat st;
  // Holds the errno of the first step that fails, since close() below may change errno before the
  // exception is built.
  int error = 0;
  if (fstat(fd, &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  else if (fcntl(fd, F_SETFL, 0) != 0)
    error = errno;
  else if (flock(fd, (mode & fmShareDenyWrite ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0)
    error = errno;
  if (error != 0) {
    close(fd);
    if (error == EWOULDBLOCK) throw EFOpenError(path, kFileInUse);
    throw EFOpenError(path, error);
  }
  return fd;
}

int CreateTruncated(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) throw EFCreateError(path, errno);
  // Truncate only once the lock is held, so a file in use keeps its bytes.
  int error = 0;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    error = errno;
  else if (ftruncate(fd, 0) != 0)
    error = errno;
  if (error != 0) {
    close(fd);
    if (error == EWOULDBLOCK) throw EFCreateError(path, kFileInUse);
    throw EFCreateError(path, error);
  }
  return fd;
}

}  // namespace

TFileStream::TFileStream(const std::string& path, std::uint16_t mode) : path_(path) {
  fd_ = mode == fmCreate ? CreateTruncated(path) : OpenExisting(path, mode);
}

TFileStream::~TFileStream() { close(fd_); }

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
               : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                   : SEEK_END;
  off_t position = lseek(fd_, offset, whence);
  if (position < 0) throw EReadError(path_, errno);
  return position;
}

// Measures by seeking to the end, then goes back to the saved position, so a following Read
// continues where it was. A file that can't seek, such as a pipe, throws in Position() before
// anything moves.
std::int64_t TFileStream::Size() {
  std::int64_t current = Position();
  std::int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(current, TSeekOrigin::soBeginning);
  return end;
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  // A short read is not the end: if 10 bytes are wanted and 3 arrive, the next call asks for 7 at
  // bytes + 3. Only a read of 0 bytes ends the loop early.
  while (done < count) {
    ssize_t n = read(fd_, bytes + done, std::min(count - done, kMaxTransfer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EReadError(path_, errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void TFileStream::ReadBuffer(void* buffer, std::size_t count) {
  if (Read(buffer, count) != count) throw EReadError(path_, kEndOfFile);
}

}  // namespace dpg
