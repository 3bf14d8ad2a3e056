// Text routines: conversion between the program's UTF-8 and the system's
// encoding, the locale's decimal separator, and the report's fixed-point
// number format.
//
// Inside the programs every text is UTF-8.  Texts meet the system's
// encoding only at the edges: the command line and typed input coming in,
// the console going out, and paths handed to the file system.  Under a
// UTF-8 or the C locale the conversions change nothing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dpg {

// Reads the user's locale once at start: the encoding of the system's texts
// and the decimal separator.  Numeric formatting by the C library stays in
// the "C" locale afterwards.
void InitializeLocale();

// UTF-8 to the locale's encoding, and back.  Bytes that are no character of
// the encoding (or would not convert back to themselves) are kept exactly:
// FromNativeText() marks them, and ToNativeText() gives them back as they
// were, so ToNativeText(FromNativeText(x)) == x for every x.  Characters
// the encoding can't hold go out unchanged.
std::string ToNativeText(std::string_view utf8);
std::string FromNativeText(std::string_view native);
// A path as the file system takes it.
inline std::string NativePath(std::string_view utf8) { return ToNativeText(utf8); }

// A path in UTF-8 as std::filesystem takes it, and back.  On Windows its
// narrow strings are in the ANSI code page, which lacks most characters
// (a Japanese name would become question marks): UTF-8 goes through char8_t.
#ifdef _WIN32
inline std::filesystem::path FileSystemPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}
#else
inline std::filesystem::path FileSystemPath(std::string_view utf8) { return std::filesystem::path(NativePath(utf8)); }
inline std::string Utf8Path(const std::filesystem::path& path) { return FromNativeText(path.string()); }
#endif

// The locale's decimal separator (its first character, in UTF-8), read by
// InitializeLocale(); "." until then or when it cannot be read.
const std::string& DecimalSeparator();
void SetDecimalSeparator(std::string separator);

// A file name or message for a line of text: when it holds control
// characters, they are escaped as C does (\n, \t, \x1b), and backslashes
// too, so a name can't forge a line of the output or move a terminal's
// cursor.  A text without control characters stays as it is.
std::string EscapedText(std::string_view text);

// Whether the bytes are UTF-8, and a file's whole contents (a file that
// can't be read is not).  A byte-order mark is allowed; overlong forms,
// surrogates, code points past U+10FFFF and a sequence cut short are not.
bool IsUtf8(std::string_view bytes);
bool IsUtf8File(const std::string& path);

// Whether the bytes start with UTF-16's byte-order mark (either order).
bool HasUtf16ByteOrderMark(std::string_view bytes);
// UTF-16 after its byte-order mark (either order) as UTF-8, without the
// mark; a lone surrogate becomes U+FFFD, and an odd last byte is dropped.
std::string Utf16ToUtf8(std::string_view bytes);

// Whether two texts are equal with ASCII letters compared case-free (other
// bytes as they are): for extensions and the like.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix);

// value with decimals digits after a full stop ("%.3f" of the C locale),
// whatever the locale: for the numbers given to FFmpeg (a filter string
// reads "," as the start of the next filter) and for texts that are not the
// report.  The value must be finite.
std::string DecimalText(double value, int decimals);

// "%.4f" of the report: value rounded to 18 significant digits (ties to
// even), then cut after the fourth decimal with a first cut digit of 5 or
// more raising the magnitude; no sign on a value that rounds to zero.
// The value must be finite.  Independent of the C library's locale.
std::string FormatFixed4(long double value, std::string_view separator);
std::string FormatFixed4(long double value);  // with DecimalSeparator()

}  // namespace dpg
