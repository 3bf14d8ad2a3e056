// An owning file descriptor: closed when it goes out of scope, movable,
// and closable with the result checked where a close can report a failure.
#pragma once

#include <cerrno>
#include <utility>

#include "syscalls.h"

namespace dpg::posix {

class TFileDescriptor {
 public:
  TFileDescriptor() = default;
  explicit TFileDescriptor(int fd) : fd_(fd) {}
  ~TFileDescriptor() { Close(); }
  TFileDescriptor(TFileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TFileDescriptor& operator=(TFileDescriptor&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }

  // Closes the descriptor now; returns 0, or the errno that close() gave.
  // The descriptor is gone either way (retrying a close is unsafe on Linux).
  int Close() {
    if (fd_ < 0) return 0;
    int result = Sys().close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace dpg::posix
