/*
 * Supplies the texts behind the file exceptions. A TFileErrc becomes a std::error_code through
 * make_error_code(), and FileErrorMessage() joins the action, absolute path and reason into one
 * sentence.
 */
#include "errors.h"

namespace dpg {
namespace {

class TFileErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "dpg-file"; }
  std::string message(int value) const override {
    // A new TFileErrc value needs a case here, or it reads as "Unknown error".
    switch (static_cast<TFileErrc>(value)) {
      case TFileErrc::EndOfFile: return "Unexpected end of file";
      case TFileErrc::InUse: return "The file is in use by another program";
      case TFileErrc::IsTheSource: return "It is the source file itself";
      case TFileErrc::NotRegularFile: return "Not a regular file";
      case TFileErrc::UnsafeLink:
        return "It is a link that another user placed in a shared folder; it is not followed";
      case TFileErrc::OthersFile:
        return "It is another user's file in a shared folder; only its owner may replace it";
      case TFileErrc::NotTheSameFile:
        return "It is no longer the file that was read first; its name was given to another";
    }
    return "Unknown error";
  }
};

}  // namespace

const std::error_category& FileErrorCategory() {
  // Error codes compare their categories by address, so there must be a single instance.
  static const TFileErrorCategory category;
  return category;
}

std::error_code make_error_code(TFileErrc errc) {
  return {static_cast<int>(errc), FileErrorCategory()};
}

std::string FileErrorMessage(const char* action, const std::string& path,
                             const std::error_code& code) {
  std::string message = action;
  message.append(" file \"").append(AbsolutePath(path)).append("\". ").append(ErrorText(code));
  return message;
}

EAccessError::EAccessError(const std::string& path, int error_number)
    : Exception("The file \"" + AbsolutePath(path) +
                "\" is in place, but its permissions could not be set; only you can read it. " +
                ErrorText(SystemError(error_number))),
      code_(SystemError(error_number)) {}

std::string ErrorBoxText(const std::string& message) {
  // The cast keeps UTF-8 bytes from 0x80 up from comparing as negative where char is signed. A
  // message ending in "d" gains a full stop; one ending in "." or ")" stays as it is, because
  // neither sorts after ".".
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
    return message + ".";
  return message;
}

}  // namespace dpg
