#include "text.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace dpg {
namespace {

std::string& Separator() {
  static std::string separator = ".";
  return separator;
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

std::string EscapedText(std::string_view text) {
  auto is_control = [](unsigned char byte) { return byte < 0x20 || byte == 0x7F; };
  if (std::none_of(text.begin(), text.end(), is_control)) return std::string(text);
  // Once anything is escaped, backslashes are too, so that every escape
  // reads back one way.
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    static constexpr char kNamed[] = R"(\a\b\t\n\v\f\r)";
    if (c == '\\')
      escaped += "\\\\";
    else if (!is_control(byte))
      escaped += c;
    else if (byte >= '\a' && byte <= '\r')
      escaped.append(kNamed + 2 * (byte - '\a'), 2);
    else
      escaped.append({'\\', 'x', "0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]});
  }
  return escaped;
}

std::string DecimalText(double value, int decimals) {
  char buffer[400];  // the largest double has 309 digits before the point
  const auto converted = std::to_chars(buffer, buffer + sizeof buffer, value,
                                       std::chars_format::fixed, std::clamp(decimals, 0, 60));
  return std::string(buffer, converted.ptr);
}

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

const std::string& DecimalSeparator() { return Separator(); }

void SetDecimalSeparator(std::string separator) { Separator() = std::move(separator); }

}  // namespace dpg
