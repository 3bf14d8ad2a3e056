#include "text.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <charconv>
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

// Adds one to a string of decimal digits; returns true when it grew.
bool IncrementDigits(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
  return true;
}

}  // namespace

std::string FormatFixed4(long double value, std::string_view separator) {
  constexpr int kDecimals = 4;
  // to_chars converts exactly and rounds to nearest, ties to even, and
  // knows no locale.
  char buffer[64];
  auto converted =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 17);
  std::string_view text(buffer, static_cast<std::size_t>(converted.ptr - buffer));
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::string digits;  // 18 significant digits
  std::size_t e = text.find_first_of("eE");
  for (char c : text.substr(0, e))
    if (c >= '0' && c <= '9') digits += c;
  int point = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;  // digits before the point
  if (point < 0) {
    digits.insert(0, static_cast<std::size_t>(-point), '0');
    point = 0;
  }
  const auto keep = static_cast<std::size_t>(point + kDecimals);
  if (digits.size() <= keep) digits.append(keep + 1 - digits.size(), '0');
  const bool round_up = digits[keep] >= '5';
  digits.resize(keep);
  if (round_up && IncrementDigits(digits)) ++point;

  std::string integer_part = digits.substr(0, static_cast<std::size_t>(point));
  integer_part.erase(0, std::min(integer_part.find_first_not_of('0'), integer_part.size()));
  const bool is_zero = digits.find_first_not_of('0') == std::string::npos;
  std::string result = negative && !is_zero ? "-" : "";
  result += integer_part.empty() ? "0" : integer_part;
  result += separator;
  result += digits.substr(static_cast<std::size_t>(point));
  return result;
}

std::string FormatFixed4(long double value) { return FormatFixed4(value, DecimalSeparator()); }

void InitializeLocale() {
  if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_ALL, "C");
  Separator() = FromNativeText(FirstCharacter(std::localeconv()->decimal_point));
  std::setlocale(LC_NUMERIC, "C");
}

std::string ToNativeText(std::string_view utf8) {
  return LocaleIsUtf8() ? std::string(utf8) : Convert(utf8, nl_langinfo(CODESET), "UTF-8");
}

std::string FromNativeText(std::string_view native) {
  return LocaleIsUtf8() ? std::string(native) : Convert(native, "UTF-8", nl_langinfo(CODESET));
}

const std::string& DecimalSeparator() { return Separator(); }

void SetDecimalSeparator(std::string separator) { Separator() = std::move(separator); }

}  // namespace dpg
