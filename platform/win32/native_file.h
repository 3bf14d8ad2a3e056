// The owning handle of an open file on Windows.
#pragma once

#include <utility>

namespace dpg {
namespace win32 {

// A Windows HANDLE, closed when it goes out of scope.
class THandle {
 public:
  THandle() = default;
  explicit THandle(void* handle);
  ~THandle() { Close(); }
  THandle(THandle&& other) noexcept : handle_(std::exchange(other.handle_, Invalid())) {}
  THandle& operator=(THandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, Invalid());
    }
    return *this;
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;

  void* Get() const { return handle_; }
  bool IsOpen() const { return handle_ != Invalid(); }
  // Closes the handle now; returns 0, or the system's error code.
  unsigned long Close();

 private:
  static void* Invalid() { return reinterpret_cast<void*>(static_cast<long long>(-1)); }
  void* handle_ = Invalid();
};

}  // namespace win32

using TNativeFile = win32::THandle;

}  // namespace dpg
