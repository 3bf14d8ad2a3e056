/*
 * Copies a byte range between open files and puts finished contents under a target's name.
 * CopyFileBytes() runs one of several copy methods over a TCopy, whose offset and remaining count
 * they share. TReplacingFile checks and locks an existing target, then creates a temporary file
 * beside it; Commit() renames that file into place, and the destructor deletes it if no commit
 * succeeded.
 */
#include "file_copy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <vector>

#include "errors.h"

namespace dpg {
namespace {

// 1,048,576 bytes: the cap on the ReadWrite() buffer and on one splice, and the pipe size asked
// for.
constexpr std::uint64_t kChunk = 1 << 20;
// Cap on the count given to one kernel call; a 5 GiB range therefore needs at least three.
constexpr std::uint64_t kMaxTransfer = 0x7ffff000;

// Errors after which an in-kernel copy is retried the portable way.
bool NotSupported(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
         error == ENOTSUP;
}

// One kernel call both reads and writes, so the error number has to decide which file the
// exception names.
bool IsWriteSideError(int error) {
  return error == ENOSPC || error == EFBIG || error == EDQUOT;
}

struct TCopy {
  TFileStream& source;
  int target_fd;
  const std::string& target_path;
  off_t offset;
  std::uint64_t left;

  [[noreturn]] void Fail(int error) const {
    if (IsWriteSideError(error)) throw EWriteError(target_path, error);
    throw EReadError(source.FileName(), error);
  }
  [[noreturn]] void FailEndOfFile() const {
    throw EReadError(source.FileName(), kEndOfFile);
  }
  void Advance(ssize_t n) {
    offset += n;
    left -= static_cast<std::uint64_t>(n);
  }

  // Moves the range with transfer(count), which returns the bytes it took
  // from the source and advances offset, as the kernel's copy calls do.
  // Returns false when the call is not supported, before any byte moved.
  template <class TTransfer>
  bool KernelCopy(std::uint64_t max_count, TTransfer transfer) {
    // Falling back is possible only while nothing has moved. After that, even a "not supported"
    // error is a failure, since a second method would start with part of the range already
    // written.
    bool moved = false;
    while (left > 0) {
      ssize_t n = transfer(static_cast<std::size_t>(std::min(left, max_count)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && !moved && NotSupported(errno)) return false;
      if (n < 0) Fail(errno);
      if (n == 0) FailEndOfFile();
      moved = true;
      // Only the count is reduced here: the kernel has already moved offset through the pointer it
      // was given, and Advance() would add n twice.
      left -= static_cast<std::uint64_t>(n);
    }
    return true;
  }

  bool CopyFileRange() {
    return KernelCopy(kMaxTransfer, [this](std::size_t count) {
      return copy_file_range(source.Handle(), &offset, target_fd, nullptr, count, 0);
    });
  }

  bool SendFile() {
    return KernelCopy(kMaxTransfer, [this](std::size_t count) {
      return sendfile(target_fd, source.Handle(), &offset, count);
    });
  }

  // splice() needs a pipe at one end, so bytes go from source to pipe to target. Closer shuts both
  // pipe ends on a throw as well.
  bool Splice() {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) Fail(errno);
    // A large pipe moves more per call; the default of 64 KiB also works.
    fcntl(pipe_fds[1], F_SETPIPE_SZ, static_cast<int>(kChunk));
    struct Closer {
      int* fds;
      ~Closer() {
        close(fds[0]);
        close(fds[1]);
      }
    } closer{pipe_fds};
    return KernelCopy(kChunk, [&](std::size_t count) {
      ssize_t n = splice(source.Handle(), &offset, pipe_fds[1], nullptr, count, SPLICE_F_MOVE);
      // Empties the pipe before the next read, so nothing counted as copied stays behind in it.
      // Write errors throw from here, as returning them would let KernelCopy() blame the source.
      // When n is zero or negative the loop is skipped and errno reaches KernelCopy() unchanged.
      for (ssize_t in_pipe = n; in_pipe > 0;) {
        ssize_t m = splice(pipe_fds[0], nullptr, target_fd, nullptr,
                           static_cast<std::size_t>(in_pipe), SPLICE_F_MOVE);
        if (m < 0 && errno == EINTR) continue;
        if (m <= 0) throw EWriteError(target_path, m < 0 ? errno : EIO);
        in_pipe -= m;
      }
      return n;
    });
  }

  void ReadWrite() {
    std::vector<char> buffer(std::min<std::uint64_t>(left, kChunk));
    while (left > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      // pread() takes an explicit offset and leaves the source's own file position alone.
      ssize_t n = pread(source.Handle(), buffer.data(), want, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EReadError(source.FileName(), errno);
      if (n == 0) FailEndOfFile();
      WriteAll(buffer.data(), static_cast<std::size_t>(n));
      Advance(n);
    }
  }

  // write() may take less than asked: if 600 of 1000 bytes go out, the next round sends the other
  // 400.
  void WriteAll(const char* bytes, std::size_t count) const {
    while (count > 0) {
      ssize_t n = write(target_fd, bytes, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw EWriteError(target_path, n < 0 ? errno : EIO);
      bytes += n;
      count -= static_cast<std::size_t>(n);
    }
  }
};

// "out/a.m1v" gives "out", "/a.m1v" gives "/", and a bare "a.m1v" gives ".".
std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string RandomSuffix() {
  static std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix;
  for (int i = 0; i < 10; ++i) suffix += kDigits[generator() % 36];
  return suffix;
}

}  // namespace

void CopyFileBytes(TFileStream& source, std::uint64_t offset, int target_fd,
                   const std::string& target_path, std::uint64_t length, TCopyMethod method) {
  TCopy copy{source, target_fd, target_path, static_cast<off_t>(offset), length};
  switch (method) {
    // Only this choice falls back to ReadWrite(); the other kernel methods fail with EOPNOTSUPP
    // when refused.
    case TCopyMethod::Fastest:
      if (!copy.Splice()) copy.ReadWrite();
      break;
    case TCopyMethod::CopyFileRange:
      if (!copy.CopyFileRange()) copy.Fail(EOPNOTSUPP);
      break;
    case TCopyMethod::SendFile:
      if (!copy.SendFile()) copy.Fail(EOPNOTSUPP);
      break;
    case TCopyMethod::Splice:
      if (!copy.Splice()) copy.Fail(EOPNOTSUPP);
      break;
    case TCopyMethod::ReadWrite:
      copy.ReadWrite();
      break;
  }
}

TReplacingFile::TReplacingFile(const std::string& target_path, int source_fd)
    : target_path_(target_path), replaced_path_(target_path) {
  // A plain create writes through a link into the file it names; so does this.
  struct stat link_st;
  // rename() would replace the link itself, so the path it leads to is used instead.
  if (lstat(target_path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
    if (char* resolved = realpath(target_path.c_str(), nullptr)) {
      replaced_path_ = resolved;
      std::free(resolved);
    }
  }
  CheckExistingTarget(source_fd);
  CreateTemporary();
}

void TReplacingFile::CheckExistingTarget(int source_fd) {
  struct stat target_st;
  if (stat(replaced_path_.c_str(), &target_st) != 0) return;  // a new file
  struct stat source_st;
  // Device and inode identify the file, so a hard link or another spelling of the source's path is
  // caught too.
  if (fstat(source_fd, &source_st) == 0 && source_st.st_dev == target_st.st_dev &&
      source_st.st_ino == target_st.st_ino)
    throw EFCreateError(target_path_, "It is the source file itself");
  if (S_ISDIR(target_st.st_mode)) throw EFCreateError(target_path_, EISDIR);
  if (!S_ISREG(target_st.st_mode)) throw EFCreateError(target_path_, "Not a regular file");
  // Opening for writing tests what a plain create would need, and the lock
  // tells whether another program is using the file.
  target_fd_ = open(replaced_path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (target_fd_ < 0) throw EFCreateError(target_path_, errno);
  if (flock(target_fd_, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close() may change errno. The descriptor is closed by hand since the
    // destructor does not run when the constructor throws.
    int error = errno;
    close(target_fd_);
    target_fd_ = -1;
    if (error == EWOULDBLOCK) throw EFCreateError(target_path_, kFileInUse);
    throw EFCreateError(target_path_, error);
  }
  // Keeps the permission bits and drops the file type: 0100644 becomes 0644.
  existing_mode_ = static_cast<int>(target_st.st_mode & 07777);
}

void TReplacingFile::CreateTemporary() {
  // The temporary file shares the target's folder because rename() cannot cross file systems.
  std::string folder = FolderOf(replaced_path_);
  for (int attempt = 0; temp_fd_ < 0; ++attempt) {
    temp_path_ = folder + "/.korvan-" + RandomSuffix() + ".tmp";
    temp_fd_ = open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    // O_EXCL makes a name already taken fail with EEXIST, which draws a new suffix; the 101st
    // failure is final.
    if (temp_fd_ < 0 && (errno != EEXIST || attempt == 100)) {
      int error = errno;
      if (target_fd_ >= 0) close(target_fd_);
      throw EFCreateError(target_path_, error);
    }
  }
  // The umask trims the mode passed to open() but not the one given to fchmod(), so an existing
  // target's bits carry over exactly.
  if (existing_mode_ >= 0) fchmod(temp_fd_, static_cast<mode_t>(existing_mode_));
  // The lock belongs to the open file, not its name, so it outlasts the rename until the
  // destructor closes the descriptor.
  flock(temp_fd_, LOCK_EX | LOCK_NB);
}

void TReplacingFile::Commit() {
  // The rename swaps the name in one step: others opening it find either the old file or the
  // complete new one.
  if (rename(temp_path_.c_str(), replaced_path_.c_str()) != 0)
    throw EWriteError(target_path_, errno);
  committed_ = true;
}

TReplacingFile::~TReplacingFile() {
  if (!committed_) unlink(temp_path_.c_str());
  close(temp_fd_);
  if (target_fd_ >= 0) close(target_fd_);
}

}  // namespace dpg
