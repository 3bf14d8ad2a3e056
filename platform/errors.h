// The error classes that every failure of the programs travels in.  Only the
// event loop and main() turn them into error boxes and exit codes.
#pragma once

#include <stdexcept>
#include <string>

namespace dpg {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

std::string SystemErrorText(int error_code);
std::string FileErrorMessage(const char* action, const std::string& path,
                             const std::string& reason);

// File errors name the absolute path and the reason: the system's text for
// an errno value, or a reason of our own.
template <class Action>
class TFileError : public Exception {
 public:
  using Exception::Exception;
  TFileError(const std::string& path, int error_code)
      : TFileError(path, SystemErrorText(error_code)) {}
  TFileError(const std::string& path, const std::string& reason)
      : Exception(FileErrorMessage(Action::kText, path, reason)) {}
};

struct OpenAction { static constexpr const char* kText = "Cannot open"; };
struct CreateAction { static constexpr const char* kText = "Cannot create"; };
struct ReadAction { static constexpr const char* kText = "Cannot read"; };
struct WriteAction { static constexpr const char* kText = "Cannot write"; };

using EFOpenError = TFileError<OpenAction>;
using EFCreateError = TFileError<CreateAction>;
using EReadError = TFileError<ReadAction>;
using EWriteError = TFileError<WriteAction>;

inline constexpr const char* kEndOfFile = "Unexpected end of file";
inline constexpr const char* kFileInUse = "The file is in use by another program";

class ERangeError : public Exception {
 public:
  ERangeError() : Exception("Range check error") {}
};

class EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception("Out of memory") {}
};

class EZeroDivide : public Exception {
 public:
  EZeroDivide() : Exception("Floating point division by zero") {}
};

class EInvalidOp : public Exception {
 public:
  EInvalidOp() : Exception("Invalid floating point operation") {}
};

// The path made absolute against the current folder, otherwise as given
// (no link resolution, no normalisation).
std::string AbsolutePath(const std::string& path);

// What an error box shows: the message, with a full stop added when its last
// character sorts after '.'.
std::string ErrorBoxText(const std::string& message);

}  // namespace dpg
