/*
 * Turns times and sizes as users type them into numbers, and seconds back into clock text. Each
 * parser first takes off its own syntax, colons or a unit suffix, and passes the digits left to
 * Decimal, which refuses signs, spaces and exponents for both. Text that doesn't parse gives
 * nullopt.
 */
#include "option_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace dpg::selvik {
namespace {

// A plain decimal number, all of text (no sign, no exponent).
std::optional<double> Decimal(std::string_view text) {
  // from_chars alone would also take "-1", "1e5" and "inf".
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at a second dot, so "1.2.3" fails for ending early.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> ParseTime(std::string_view text) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    fields.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (fields.size() > 3) return std::nullopt;
  double seconds = 0;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const bool last = k + 1 == fields.size();
    // Hours and minutes are whole; minutes and seconds after a colon are two digits.
    if (!last && fields[k].find('.') != std::string_view::npos) return std::nullopt;
    if (k > 0 && fields[k].substr(0, fields[k].find('.')).size() != 2) return std::nullopt;
    const std::optional<double> value = Decimal(fields[k]);
    // The first field has no upper limit: "90:00" is 5400 seconds.
    if (!value || (k > 0 && *value >= 60)) return std::nullopt;
    // "1:02:03" runs 1, 62, 3723.
    seconds = seconds * 60 + *value;
  }
  // A very long first field can overflow to infinity when multiplied by 60.
  return std::isfinite(seconds) ? std::optional<double>(seconds) : std::nullopt;
}

std::optional<std::int64_t> ParseByteSize(std::string_view text) {
  double unit = 1;
  for (const auto& [suffix, size] : {std::pair<std::string_view, double>{"K", 1024.0}, {"M", 1024.0 * 1024},
                                     {"G", 1024.0 * 1024 * 1024}}) {
    for (const std::string_view tail : {std::string_view(""), std::string_view("B"), std::string_view("iB")}) {
      const std::string whole = std::string(suffix) + std::string(tail);
      if (text.size() > whole.size() && text.substr(text.size() - whole.size()) == whole) {
        text.remove_suffix(whole.size());
        unit = size;
        break;
      }
    }
    // One suffix at most: going on would strip both from "1MK".
    if (unit != 1) break;
  }
  const std::optional<double> value = Decimal(text);
  // Less than one byte is refused, so "0.5" fails but "0.5K" is 512; the upper bound keeps the
  // cast in range.
  if (!value || !(*value * unit >= 1) || *value * unit > 1e15) return std::nullopt;
  return static_cast<std::int64_t>(std::floor(*value * unit));
}

std::string ClockText(double seconds) {
  // Rounded before it is split, so 59.6 shows as "1:00", not "0:60".
  const long total = std::lround(std::max(0.0, seconds));
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

}  // namespace dpg::selvik
