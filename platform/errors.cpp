#include "errors.h"

#include <cstring>
#include <filesystem>

namespace dpg {
std::string FileErrorMessage(const char* action, const std::string& path,
                             const std::string& reason) {
  std::string message = action;
  message.append(" file \"").append(AbsolutePath(path)).append("\". ").append(reason);
  return message;
}

std::string SystemErrorText(int error_code) {
  char buffer[256];
  // GNU strerror_r returns the text, which need not be in the buffer.
  return strerror_r(error_code, buffer, sizeof buffer);
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ignored;
  auto absolute = std::filesystem::absolute(path, ignored);
  return absolute.empty() ? path : absolute.string();
}

std::string ErrorBoxText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
    return message + ".";
  return message;
}

}  // namespace dpg
