/*
 * Checks and converts encodings, compares and escapes text, and formats numbers independently of
 * the C locale. Utf16ToUtf8 joins units into code points, which AppendUtf8 encodes. The
 * one-argument FormatFixed4 takes its separator from a string shared by the whole process; that
 * string has no lock, so it must not be replaced while another thread reads it.
 */
#include "text.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace dpg {
namespace {

std::string& Separator() {
  static std::string separator = ".";
  return separator;
}

// Adds one to a string of decimal digits; returns true when it grew.
bool IncrementDigits(std::string& digits) {
  // Carries leftwards from the last digit: "199" becomes "200" and returns false, while "999" runs
  // out of digits and becomes "1000".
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

bool IsUtf8(std::string_view bytes) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (std::size_t k = 0; k < bytes.size();) {
    const unsigned char lead = at(k);
    // Length 0 marks a byte that can't start a character: a continuation byte (0x80 to 0xBF), 0xC0
    // or 0xC1, which only overlong forms would use, or anything from 0xF5 up.
    const int length = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || k + length > bytes.size()) return false;
    for (int i = 1; i < length; ++i)
      if ((at(k + i) & 0xC0) != 0x80) return false;
    // The second byte's range rules out overlong forms (E0, F0),
    // surrogates (ED) and code points past U+10FFFF (F4).
    const unsigned char second = length > 1 ? at(k + 1) : 0x80;
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F))
      return false;
    k += length;
  }
  return true;
}

// An empty file counts as UTF-8; one that can't be opened does not.
bool IsUtf8File(const std::string& path) {
  std::ifstream in(FileSystemPath(path), std::ios::binary);
  if (!in) return false;
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  return !in.bad() && IsUtf8(bytes);
}

bool HasUtf16ByteOrderMark(std::string_view bytes) {
  return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

namespace {

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Without a byte order mark the units are read as little-endian. The mark is not copied, and an
// odd last byte is dropped.
std::string Utf16ToUtf8(std::string_view bytes) {
  const bool big_endian = bytes.starts_with("\xFE\xFF");
  std::string out;
  auto unit = [&](std::size_t k) -> char32_t {
    const auto first = static_cast<unsigned char>(bytes[k]), second = static_cast<unsigned char>(bytes[k + 1]);
    return big_endian ? char32_t(first << 8 | second) : char32_t(second << 8 | first);
  };
  for (std::size_t k = HasUtf16ByteOrderMark(bytes) ? 2 : 0; k + 1 < bytes.size(); k += 2) {
    const char32_t code = unit(k);
    // A high half followed by a low half makes one code point: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = U+1F600. The bounds test must precede unit(k + 2), which reads two more bytes.
    if (code >= 0xD800 && code <= 0xDBFF && k + 3 < bytes.size() && unit(k + 2) >= 0xDC00 && unit(k + 2) <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (unit(k + 2) - 0xDC00));
      k += 2;
    } else {
      // A surrogate without its partner has no UTF-8 form, so U+FFFD replaces it.
      AppendUtf8(out, code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : code);
    }
  }
  return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) {
  // The sizes are compared first, since the subtraction would wrap round for a longer suffix.
  return text.size() >= suffix.size() && EqualsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string EscapedText(std::string_view text) {
  auto is_control = [](unsigned char byte) { return byte < 0x20 || byte == 0x7F; };
  if (std::none_of(text.begin(), text.end(), is_control)) return std::string(text);
  // Once anything is escaped, backslashes are too, so that every escape
  // reads back one way.
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Two characters for each byte from 7 to 13, in order: a line feed (10) is found at 2 * 3 = 6.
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

// With decimals held to 60, the longest result is a sign, 309 digits, a point and 60 decimals: 371
// characters, which fit the buffer.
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
  // For 0.03125, written 3.125e-02, point is -1: one zero goes in front of the digits, and point 0
  // then reads them as .03125.
  if (point < 0) {
    digits.insert(0, static_cast<std::size_t>(-point), '0');
    point = 0;
  }
  const auto keep = static_cast<std::size_t>(point + kDecimals);
  // Makes sure that digits[keep] exists: 1e20 has point 21 and keep 25, so zeros extend its 18
  // digits to 26.
  if (digits.size() <= keep) digits.append(keep + 1 - digits.size(), '0');
  // This digit alone decides, so a tie goes away from zero: 0.03125 gives 0.0313.
  const bool round_up = digits[keep] >= '5';
  digits.resize(keep);
  // A carry out of the first digit lengthens the integer part: 9.99996 keeps 99999, which becomes
  // 100000, and point goes from 1 to 2 for 10.0000.
  if (round_up && IncrementDigits(digits)) ++point;

  std::string integer_part = digits.substr(0, static_cast<std::size_t>(point));
  integer_part.erase(0, std::min(integer_part.find_first_not_of('0'), integer_part.size()));
  // Tested after rounding, so that -0.00001 comes out as 0.0000 without a minus sign.
  const bool is_zero = digits.find_first_not_of('0') == std::string::npos;
  std::string result = negative && !is_zero ? "-" : "";
  result += integer_part.empty() ? "0" : integer_part;
  result += separator;
  result += digits.substr(static_cast<std::size_t>(point));
  return result;
}

std::string FormatFixed4(long double value) { return FormatFixed4(value, DecimalSeparator()); }

// Refers to the shared string itself, so a holder sees later changes by SetDecimalSeparator.
const std::string& DecimalSeparator() { return Separator(); }

void SetDecimalSeparator(std::string separator) { Separator() = std::move(separator); }

}  // namespace dpg
