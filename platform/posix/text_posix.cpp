// The system's texts on POSIX: the locale's encoding, converted with iconv.
#include <iconv.h>
#include <langinfo.h>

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

// text converted between two encodings, or unchanged when it can't be.
std::string Convert(std::string_view text, const char* to, const char* from) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(text);
  std::string out(text.size() * 4 + 4, '\0');
  char* in_ptr = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  std::size_t result = iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1)) return std::string(text);
  out.resize(out.size() - out_left);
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
  return LocaleIsUtf8() ? std::string(utf8) : Convert(utf8, nl_langinfo(CODESET), "UTF-8");
}

std::string FromNativeText(std::string_view native) {
  return LocaleIsUtf8() ? std::string(native) : Convert(native, "UTF-8", nl_langinfo(CODESET));
}

}  // namespace dpg
