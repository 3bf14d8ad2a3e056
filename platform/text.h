// Text routines: the program's own texts in the system's encoding, the
// locale's decimal separator, and the report's fixed-point number format.
#pragma once

#include <string>
#include <string_view>

namespace dpg {

// Reads the user's locale once at start: the encoding of the system's texts
// and the decimal separator.  Numeric formatting by the C library stays in
// the "C" locale afterwards.
void InitializeLocale();

// The system's texts are written as UTF-8 in the source; this gives them in
// the locale's encoding (unchanged under UTF-8 and the C locale, and where a
// character has no equivalent).
std::string LocaleText(std::string_view utf8);

// The first character of the locale's decimal separator, read by
// InitializeLocale(); "." until then or when it cannot be read.
const std::string& DecimalSeparator();
void SetDecimalSeparator(std::string separator);

// "%.4f" of the report: value rounded to 18 significant digits (ties to
// even), then cut after the fourth decimal with a first cut digit of 5 or
// more raising the magnitude; no sign on a value that rounds to zero.
// The value must be finite.
std::string FormatFixed4(long double value, std::string_view separator);
std::string FormatFixed4(long double value);  // with DecimalSeparator()

}  // namespace dpg
