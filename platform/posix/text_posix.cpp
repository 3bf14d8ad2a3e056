// The system's texts on POSIX: the locale's encoding, converted with iconv.
//
// Bytes that are no character of the locale's encoding (a file name made
// under another locale) can't become UTF-8.  Each such byte is carried
// through the program as the code point U+DC80 + (byte - 0x80), an
// unpaired surrogate that no valid UTF-8 text contains, and turned back
// into that very byte on the way out: a name given as bytes reaches the
// file system as the same bytes, and can't be taken for the valid name
// whose UTF-8 happens to equal them.
#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "text.h"

namespace dpg {
namespace {

bool LocaleIsUtf8() {
  std::string_view codeset = nl_langinfo(CODESET);
  // The C locale's "ANSI_X3.4-1968" cannot hold the texts; UTF-8 stands in.
  return codeset == "UTF-8" || codeset == "ANSI_X3.4-1968";
}

// The escape of a byte from 0x80 up: U+DC80..U+DCFF in UTF-8.
void AppendEscaped(std::string& out, unsigned char byte) {
  out += '\xED';
  out += static_cast<char>(byte >= 0xC0 ? 0xB3 : 0xB2);
  out += static_cast<char>(0x80 | (byte & 0x3F));
}

// The byte that the escape at text[i] stands for, or -1 when there is none.
int EscapedByteAt(std::string_view text, std::size_t i) {
  if (i + 3 > text.size() || text[i] != '\xED') return -1;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  const auto third = static_cast<unsigned char>(text[i + 2]);
  if ((second != 0xB2 && second != 0xB3) || (third & 0xC0) != 0x80) return -1;
  return 0x80 | (second & 1) << 6 | (third & 0x3F);
}

class TConverter {
 public:
  TConverter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~TConverter() {
    if (IsOpen()) iconv_close(handle_);
  }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;
  bool IsOpen() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // Converts text onto out up to its end or its first bad byte; returns
  // how many bytes of text were converted.
  std::size_t Convert(std::string_view text, std::string& out) {
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    char* in_ptr = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    while (in_left > 0) {
      char buffer[256];
      char* out_ptr = buffer;
      std::size_t out_left = sizeof buffer;
      std::size_t result = iconv(handle_, &in_ptr, &in_left, &out_ptr, &out_left);
      const int error = errno;
      out.append(buffer, sizeof buffer - out_left);
      if (result == static_cast<std::size_t>(-1) && error != E2BIG) break;
    }
    // The shift sequence that ends the text, for encodings with states.
    char buffer[16];
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    iconv(handle_, nullptr, nullptr, &out_ptr, &out_left);
    out.append(buffer, sizeof buffer - out_left);
    return text.size() - in_left;
  }

 private:
  iconv_t handle_;
};

// Every byte from 0x80 up escaped: the text kept exactly as it came.
std::string EscapeAll(std::string_view native) {
  std::string out;
  for (char c : native) {
    if (static_cast<unsigned char>(c) < 0x80)
      out += c;
    else
      AppendEscaped(out, static_cast<unsigned char>(c));
  }
  return out;
}

std::string FromLocaleEncoding(std::string_view native) {
  TConverter converter("UTF-8", nl_langinfo(CODESET));
  if (!converter.IsOpen()) return EscapeAll(native);
  std::string out;
  while (!native.empty()) {
    native.remove_prefix(converter.Convert(native, out));
    if (native.empty()) break;
    const auto bad = static_cast<unsigned char>(native.front());
    if (bad < 0x80)
      out += static_cast<char>(bad);
    else
      AppendEscaped(out, bad);
    native.remove_prefix(1);
  }
  return out;
}

std::string ToLocaleEncoding(std::string_view utf8) {
  TConverter converter(nl_langinfo(CODESET), "UTF-8");
  std::string out;
  std::size_t start = 0;  // of the text not yet converted
  auto convert_up_to = [&](std::size_t end) {
    std::string_view part = utf8.substr(start, end - start);
    std::size_t done = converter.IsOpen() ? converter.Convert(part, out) : 0;
    // What the encoding can't hold goes out unchanged.
    out.append(part.substr(done));
  };
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    int byte = EscapedByteAt(utf8, i);
    if (byte < 0) continue;
    convert_up_to(i);
    out += static_cast<char>(byte);
    i += 2;
    start = i + 1;
  }
  convert_up_to(utf8.size());
  return out;
}

// The first whole character of text in the current locale's encoding.
std::string FirstCharacter(const char* text) {
  if (text == nullptr || *text == '\0') return ".";
  std::mblen(nullptr, 0);
  int length = std::mblen(text, std::strlen(text));
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 1);
}

}  // namespace

void InitializeLocale() {
  if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_ALL, "C");
  SetDecimalSeparator(FromNativeText(FirstCharacter(std::localeconv()->decimal_point)));
  std::setlocale(LC_NUMERIC, "C");
}

std::string ToNativeText(std::string_view utf8) {
  return LocaleIsUtf8() ? std::string(utf8) : ToLocaleEncoding(utf8);
}

std::string FromNativeText(std::string_view native) {
  if (LocaleIsUtf8()) return std::string(native);
  std::string utf8 = FromLocaleEncoding(native);
  // Some encodings give two byte sequences the same character; a text that
  // would come back as other bytes keeps its own.
  return ToLocaleEncoding(utf8) == native ? utf8 : EscapeAll(native);
}

}  // namespace dpg
