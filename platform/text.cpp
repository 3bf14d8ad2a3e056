#include "text.h"

#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace dpg {
namespace {

std::string& Separator() {
  static std::string separator = ".";
  return separator;
}

bool LocaleIsUtf8() {
  std::string_view codeset = nl_langinfo(CODESET);
  // The C locale's "ANSI_X3.4-1968" cannot hold the texts; UTF-8 stands in.
  return codeset == "UTF-8" || codeset == "ANSI_X3.4-1968";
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
  Separator() = FirstCharacter(std::localeconv()->decimal_point);
  std::setlocale(LC_NUMERIC, "C");
}

std::string LocaleText(std::string_view utf8) {
  if (LocaleIsUtf8()) return std::string(utf8);
  iconv_t converter = iconv_open(nl_langinfo(CODESET), "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  std::string out(utf8.size() * 4, '\0');
  char* in_ptr = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  std::size_t result = iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1)) return std::string(utf8);
  out.resize(out.size() - out_left);
  return out;
}

const std::string& DecimalSeparator() { return Separator(); }

void SetDecimalSeparator(std::string separator) { Separator() = std::move(separator); }

}  // namespace dpg
