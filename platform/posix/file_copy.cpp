// The byte-range copy: spliced through a pipe, so the bytes never enter
// user space, with a plain read/write loop for the files splice can't serve.
#include "file_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "errors.h"

namespace dpg {
namespace {

using posix::Sys;
using posix::TFileDescriptor;

constexpr std::uint64_t kChunk = 1 << 20;

// Errors after which splice is given up for the plain way.
bool SpliceNotSupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP ||
         error == EXDEV;
}

struct TCopy {
  const TFileStream& source;
  const TReplacingFile& target;
  loff_t offset;
  std::uint64_t left;
  const TCopyProgress& progress;
  const std::atomic<bool>* stop = nullptr;  // set: end the copy where it is
  std::uint64_t copied = 0;
  std::vector<char> buffer = {};

  bool Stopped() const { return stop != nullptr && *stop; }

  int SourceFd() const { return source.File().Get(); }
  int TargetFd() const { return target.File().Get(); }
  [[noreturn]] void FailRead(int error) const { throw EReadError(source.FileName(), error); }
  [[noreturn]] void FailEndOfFile() const {
    throw EReadError(source.FileName(), TFileErrc::EndOfFile);
  }
  [[noreturn]] void FailWrite(int error) const { throw EWriteError(target.TargetPath(), error); }

  // The buffer of the plain copy, made on first use.
  std::vector<char>& Buffer() {
    if (buffer.empty()) buffer.resize(kChunk);
    return buffer;
  }

  // Moves the range through a pipe.  Returns false when splice can't serve
  // one of the files; offset and left then say what is still to copy.
  bool Splice() {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    TFileDescriptor pipe_out(pipe_fds[0]), pipe_in(pipe_fds[1]);
    // A large pipe moves more per call; the default of 64 KiB also works.
    fcntl(pipe_in.Get(), F_SETPIPE_SZ, static_cast<int>(kChunk));
    while (left > 0 && !Stopped()) {
      ssize_t n = Sys().splice(SourceFd(), &offset, pipe_in.Get(), nullptr,
                               static_cast<std::size_t>(std::min(left, kChunk)), SPLICE_F_MOVE);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && SpliceNotSupported(errno)) return false;
      if (n < 0) FailRead(errno);
      if (n == 0) FailEndOfFile();
      left -= static_cast<std::uint64_t>(n);
      const bool spliced = DrainPipe(pipe_out.Get(), static_cast<std::size_t>(n));
      Copied(static_cast<std::uint64_t>(n));
      if (!spliced) return false;
    }
    return true;
  }

  // Writes the bytes in the pipe to the target; returns false when the
  // target takes no splice (the bytes are then written the plain way).
  bool DrainPipe(int pipe_out, std::size_t in_pipe) {
    while (in_pipe > 0) {
      ssize_t n = Sys().splice(pipe_out, nullptr, TargetFd(), nullptr, in_pipe, SPLICE_F_MOVE);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && SpliceNotSupported(errno)) break;
      if (n < 0) FailWrite(errno);
      if (n == 0) FailWrite(EIO);
      in_pipe -= static_cast<std::size_t>(n);
    }
    if (in_pipe == 0) return true;
    while (in_pipe > 0) {
      ssize_t n = Sys().read(pipe_out, Buffer().data(), std::min(in_pipe, Buffer().size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) FailRead(n < 0 ? errno : EIO);
      WriteAll(buffer.data(), static_cast<std::size_t>(n));
      in_pipe -= static_cast<std::size_t>(n);
    }
    return false;
  }

  void ReadWrite() {
    while (left > 0 && !Stopped()) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
      ssize_t n = Sys().pread(SourceFd(), Buffer().data(), std::min(want, Buffer().size()), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) FailRead(errno);
      if (n == 0) FailEndOfFile();
      WriteAll(buffer.data(), static_cast<std::size_t>(n));
      offset += n;
      left -= static_cast<std::uint64_t>(n);
      Copied(static_cast<std::uint64_t>(n));
    }
  }

  void Copied(std::uint64_t bytes) {
    copied += bytes;
    if (progress) progress(copied);
  }

  void WriteAll(const char* bytes, std::size_t count) const {
    while (count > 0) {
      ssize_t n = Sys().write(TargetFd(), bytes, count);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) FailWrite(errno);
      if (n == 0) FailWrite(EIO);
      bytes += n;
      count -= static_cast<std::size_t>(n);
    }
  }
};

}  // namespace

void CopyFileBytes(TFileStream& source, std::uint64_t offset, TReplacingFile& target,
                   std::uint64_t length, const TCopyProgress& progress) {
  TCopy copy{source, target, static_cast<loff_t>(offset), length, progress};
  if (!copy.Splice()) copy.ReadWrite();
}

namespace {

// How far a copy has written, for the thread that reads it back.
class TWrittenSoFar {
 public:
  void Set(std::uint64_t bytes) {
    {
      std::lock_guard lock(mutex_);
      bytes_ = bytes;
    }
    changed_.notify_one();
  }
  void End() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_one();
  }
  // The bytes written so far, once more than seen are or the copy ended.
  std::uint64_t WaitBeyond(std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return bytes_ > seen || ended_; });
    return bytes_;
  }
  std::uint64_t Now() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t bytes_ = 0;
  bool ended_ = false;
};

// The inspecting thread's work: the source's pieces for inspect, and the
// target's pieces, once written, for read_back.
struct TInspection {
  const TCopy& copy;
  std::uint64_t offset, length;
  std::uint64_t target_start;  // where the copy's first byte goes
  const TCopyInspector& inspect;
  const TCopyInspector& read_back;
  TWrittenSoFar& written;
  const std::atomic<bool>& stop;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(static_cast<std::size_t>(std::min(length, kChunk)));
  std::uint64_t inspected = 0, read_back_bytes = 0;
  bool reading_back = static_cast<bool>(read_back);

  void Run() {
    while (!stop && (inspected < length || reading_back)) {
      if (inspected < length) InspectSourcePiece();
      // Behind the copy: what it wrote last is still in the page cache.
      // Once the source is inspected there is nothing to do but wait.
      if (reading_back)
        ReadBackUpTo(inspected < length ? written.Now() : written.WaitBeyond(read_back_bytes));
    }
  }

  void InspectSourcePiece() {
    const auto want = static_cast<std::size_t>(std::min(length - inspected, kChunk));
    const ssize_t n = Sys().pread(copy.SourceFd(), buffer.data(), want, static_cast<off_t>(offset + inspected));
    if (n < 0 && errno == EINTR) return;
    if (n < 0) copy.FailRead(errno);
    if (n == 0) copy.FailEndOfFile();
    inspect(buffer.data(), static_cast<std::size_t>(n));
    inspected += static_cast<std::uint64_t>(n);
  }

  // Reading back ends early where the target can't be read (a file opened
  // for writing only) or holds fewer bytes than the copy wrote: read_back
  // is then told less than the whole range.
  void ReadBackUpTo(std::uint64_t end) {
    while (reading_back && read_back_bytes < end && !stop) {
      const auto want = static_cast<std::size_t>(std::min(end - read_back_bytes, kChunk));
      const ssize_t n = Sys().pread(copy.TargetFd(), buffer.data(), want,
                                    static_cast<off_t>(target_start + read_back_bytes));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EBADF) throw EReadError(copy.target.TargetPath(), errno);
      if (n <= 0) {
        reading_back = false;
        return;
      }
      read_back(buffer.data(), static_cast<std::size_t>(n));
      read_back_bytes += static_cast<std::uint64_t>(n);
    }
    if (read_back_bytes >= length) reading_back = false;
  }
};

}  // namespace

// The kernel copies the range while a second thread reads the same bytes
// for inspect, from the page cache, and reads back what the copy wrote for
// read_back, just behind it: the copy costs what a plain one does, and the
// reading runs beside it instead of after it.  A failure of either ends
// both.
void CopyFileBytesInspected(TFileStream& source, std::uint64_t offset, TReplacingFile& target,
                            std::uint64_t length, const TCopyInspector& inspect,
                            const TCopyInspector& read_back, const TCopyProgress& progress) {
  std::atomic<bool> stop = false, inspect_failed = false;
  TWrittenSoFar written;
  const TCopyProgress told = [&](std::uint64_t copied) {
    written.Set(copied);
    if (progress) progress(copied);
  };
  TCopy copy{source, target, static_cast<loff_t>(offset), length, told, &inspect_failed};
  const off_t target_start = lseek(copy.TargetFd(), 0, SEEK_CUR);
  if (target_start < 0) throw EWriteError(target.TargetPath(), errno);
  std::exception_ptr failure;
  std::thread reader([&] {
    try {
      TInspection{copy, offset, length, static_cast<std::uint64_t>(target_start), inspect, read_back, written, stop}
          .Run();
    } catch (...) {
      failure = std::current_exception();
      inspect_failed = true;
    }
  });
  try {
    if (!copy.Splice()) copy.ReadWrite();
  } catch (...) {
    stop = true;
    written.End();
    reader.join();
    throw;
  }
  written.End();
  reader.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace dpg
