// Values of the encoding options that are more than a number: times and
// sizes, as users write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dpg::selvik {

// Seconds ("90", "12.5") or [HH:]MM:SS[.mmm] ("1:30", "01:02:03.250");
// nothing for any other text or a negative time.
std::optional<double> ParseTime(std::string_view text);

// Bytes, with K, M or G (KiB, MiB, GiB: "180M", "1.5G"; also written
// "180MB" or "180MiB"); nothing for any other text.
std::optional<std::int64_t> ParseByteSize(std::string_view text);

// A time as a clock shows it, to the second: "1:05" or "1:02:05".
std::string ClockText(double seconds);

}  // namespace dpg::selvik
