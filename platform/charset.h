// Text in a character set the user names (a subtitle file's CP1252 or
// Shift-JIS) as the program's UTF-8.  The system converts: iconv on POSIX,
// the code pages of Windows there.
#pragma once

#include <string>
#include <string_view>

namespace dpg {

// bytes in the character set named charset as UTF-8, without a byte-order
// mark at its start.  An unknown name, or bytes that are no text in the set,
// fail with what the bytes are ("subtitles") and the file they came from.
std::string CharsetToUtf8(std::string_view bytes, const std::string& charset, std::string_view what,
                          const std::string& path);

// The system's part of CharsetToUtf8(): whether it knows the name, and the
// UTF-8 of the bytes, or when some are no text in the set, the UTF-8 of
// those before them (at least up to the start of their line).
struct TCharsetConversion {
  bool known = false;
  bool valid = true;
  std::string utf8;
};
TCharsetConversion SystemCharsetToUtf8(std::string_view bytes, const std::string& charset);

}  // namespace dpg
