// The error classes that every failure of the programs travels in.  Only the
// event loop and main() turn them into error boxes and exit codes.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace dpg {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// Reasons of our own for a file operation to fail, beside the system's.
enum class TFileErrc {
  EndOfFile = 1,    // the file ends before the bytes asked for
  InUse,            // another program holds the file (its lock is taken)
  IsTheSource,      // the output would overwrite the input
  NotRegularFile,   // a device, FIFO or socket where a file is expected
  UnsafeLink,       // a link planted in a shared folder by another user
  OthersFile,       // another user's file in a shared folder, not to be replaced
  NotTheSameFile,   // a name that gave another file than at its first open
};
const std::error_category& FileErrorCategory();
std::error_code make_error_code(TFileErrc errc);

// A system error code (an errno value) with its category.
std::error_code SystemError(int error_number);
// An errno value of the C library (as libraries report them): the system's
// code on POSIX; on Windows the system's code of the same meaning where
// there is one, so that its text comes in the user's language.
std::error_code CLibraryError(int errno_value);

// The reason's text in UTF-8.
std::string ErrorText(const std::error_code& code);
std::string FileErrorMessage(const char* action, const std::string& path,
                             const std::error_code& code);

// File errors name the absolute path and the reason, and keep the reason's
// code for callers that tell errors apart.
template <class Action>
class TFileError : public Exception {
 public:
  TFileError(const std::string& path, std::error_code code)
      : Exception(FileErrorMessage(Action::kText, path, code)), code_(code) {}
  TFileError(const std::string& path, int error_number)
      : TFileError(path, SystemError(error_number)) {}
  TFileError(const std::string& path, TFileErrc errc)
      : TFileError(path, make_error_code(errc)) {}

  const std::error_code& Code() const { return code_; }

 private:
  std::error_code code_;
};

struct OpenAction { static constexpr const char* kText = "Cannot open"; };
struct CreateAction { static constexpr const char* kText = "Cannot create"; };
struct ReadAction { static constexpr const char* kText = "Cannot read"; };
struct WriteAction { static constexpr const char* kText = "Cannot write"; };

using EFOpenError = TFileError<OpenAction>;
using EFCreateError = TFileError<CreateAction>;
using EReadError = TFileError<ReadAction>;
using EWriteError = TFileError<WriteAction>;

// An output that has its name and its new contents, but not the access it
// was to get: it is readable only by its owner.
class EAccessError : public Exception {
 public:
  EAccessError(const std::string& path, int error_number);
  const std::error_code& Code() const { return code_; }

 private:
  std::error_code code_;
};

// Standard output leads to a pipe whose reader has gone: no error for a
// console filter, whose output nobody wants any more.
class EOutputClosed : public Exception {
 public:
  EOutputClosed() : Exception("The reader of standard output has gone.") {}
};

class ERangeError : public Exception {
 public:
  ERangeError() : Exception("Range check error") {}
  // The error with what was out of range, after the standard text.
  explicit ERangeError(const std::string& detail) : Exception("Range check error: " + detail) {}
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

template <>
struct std::is_error_code_enum<dpg::TFileErrc> : std::true_type {};
