// The system's error texts and absolute paths on POSIX.
#include <filesystem>

#include "errors.h"
#include "text.h"

namespace dpg {

std::error_code SystemError(int error_number) { return {error_number, std::system_category()}; }

std::error_code CLibraryError(int errno_value) { return SystemError(errno_value); }

std::string ErrorText(const std::error_code& code) {
  // The system's texts come in the locale's encoding.
  if (code.category() == std::system_category() || code.category() == std::generic_category())
    return FromNativeText(code.message());
  return code.message();
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ignored;
  auto absolute = std::filesystem::absolute(NativePath(path), ignored);
  return absolute.empty() ? path : FromNativeText(absolute.string());
}

}  // namespace dpg
