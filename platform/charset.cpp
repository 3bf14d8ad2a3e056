/*
 * Turns the system's conversion result into clean UTF-8 text or an exception naming the file and
 * the cause.
 */
#include "charset.h"

#include <algorithm>

#include "errors.h"

namespace dpg {

std::string CharsetToUtf8(std::string_view bytes, const std::string& charset, std::string_view what,
                          const std::string& path) {
  // iconv takes an empty name for the locale's set, which no file names.
  TCharsetConversion converted = charset.empty() ? TCharsetConversion() : SystemCharsetToUtf8(bytes, charset);
  const std::string failure = "Cannot read " + std::string(what) + " \"" + AbsolutePath(path) + "\". ";
  // Tested before valid, which defaults to true even when no conversion took place.
  if (!converted.known) throw Exception(failure + "\"" + charset + "\" is an unknown character set.");
  if (!converted.valid) {
    const auto line = std::count(converted.utf8.begin(), converted.utf8.end(), '\n') + 1;
    throw Exception(failure + "Line " + std::to_string(line) + " is not valid " + charset + ".");
  }
  if (converted.utf8.starts_with("\xEF\xBB\xBF")) converted.utf8.erase(0, 3);
  return std::move(converted.utf8);
}

}  // namespace dpg
