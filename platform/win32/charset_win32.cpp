// Character sets on Windows: the name the user gives becomes a code page,
// whose text MultiByteToWideChar reads (refusing bytes that are none of
// it) and WideCharToMultiByte writes as UTF-8.
#include <windows.h>

#include <cctype>
#include <charconv>
#include <optional>

#include "charset.h"

namespace dpg {
namespace {

constexpr unsigned kUtf16Le = 1200, kUtf16Be = 1201;

// The names users give, as NameKey() makes them (upper case, without "-",
// "_" and spaces); "CPnnn" and "WINDOWSnnnn" are read as numbers beside.
struct TCodePageName {
  std::string_view name;
  unsigned code_page;
};
constexpr TCodePageName kCodePageNames[] = {
    {"SHIFTJIS", 932},  {"SJIS", 932},      {"MS932", 932},     {"MSKANJI", 932},
    {"GBK", 936},       {"GB2312", 936},    {"MS936", 936},     {"GB18030", 54936},
    {"BIG5", 950},      {"EUCKR", 949},     {"UHC", 949},       {"EUCJP", 20932},
    {"KOI8R", 20866},   {"KOI8U", 21866},   {"LATIN1", 28591},  {"ASCII", 20127},
    {"USASCII", 20127}, {"UTF8", CP_UTF8},  {"UTF16LE", kUtf16Le}, {"UTF16BE", kUtf16Be},
};

std::string NameKey(std::string_view name) {
  std::string key;
  for (const char c : name)
    if (c != '-' && c != '_' && c != ' ') key += char(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// The number after prefix, as the whole rest of key.
std::optional<unsigned> NumberAfter(std::string_view key, std::string_view prefix) {
  if (!key.starts_with(prefix) || key.size() == prefix.size()) return std::nullopt;
  unsigned number = 0;
  const char* end = key.data() + key.size();
  const auto [stop, error] = std::from_chars(key.data() + prefix.size(), end, number);
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

std::optional<unsigned> CodePageOf(std::string_view charset) {
  const std::string key = NameKey(charset);
  for (const TCodePageName& entry : kCodePageNames)
    if (entry.name == key) return entry.code_page;
  if (const auto number = NumberAfter(key, "CP")) return number;
  if (const auto number = NumberAfter(key, "WINDOWS")) return number;
  // ISO-8859-n is code page 28590 + n (those Windows has).
  if (const auto number = NumberAfter(key, "ISO8859"); number && *number >= 1 && *number <= 16)
    return 28590 + *number;
  return std::nullopt;
}

bool IsUtf16(unsigned code_page) { return code_page == kUtf16Le || code_page == kUtf16Be; }

// The end of the line that starts at start: after its line feed, or the
// end of the bytes.  UTF-16's line feed is a code unit.
std::size_t LineEnd(std::string_view bytes, std::size_t start, unsigned code_page) {
  if (!IsUtf16(code_page)) {
    const std::size_t feed = bytes.find('\n', start);
    return feed == std::string_view::npos ? bytes.size() : feed + 1;
  }
  const std::size_t feed_at = code_page == kUtf16Le ? 0 : 1;
  for (std::size_t k = start; k + 1 < bytes.size(); k += 2)
    if (bytes[k + feed_at] == '\n' && bytes[k + 1 - feed_at] == '\0') return k + 2;
  return bytes.size();
}

std::optional<std::wstring> Utf16Units(std::string_view bytes, unsigned code_page) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::wstring wide(bytes.size() / 2, L'\0');
  for (std::size_t k = 0; k < wide.size(); ++k) {
    const auto first = static_cast<unsigned char>(bytes[2 * k]), second = static_cast<unsigned char>(bytes[2 * k + 1]);
    wide[k] = wchar_t(code_page == kUtf16Le ? first | second << 8 : first << 8 | second);
  }
  return wide;
}

std::optional<std::wstring> Widened(std::string_view bytes, unsigned code_page) {
  if (IsUtf16(code_page)) return Utf16Units(bytes, code_page);
  const int size = static_cast<int>(bytes.size());
  DWORD flags = MB_ERR_INVALID_CHARS;
  int length = MultiByteToWideChar(code_page, flags, bytes.data(), size, nullptr, 0);
  // Some code pages (ISO-2022, UTF-7) take no flags: those read every byte.
  if (length == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    flags = 0;
    length = MultiByteToWideChar(code_page, flags, bytes.data(), size, nullptr, 0);
  }
  if (length == 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(code_page, flags, bytes.data(), size, wide.data(), length);
  return wide;
}

// UTF-16 as UTF-8; a lone surrogate is no text.
std::optional<std::string> Narrowed(std::wstring_view wide) {
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length == 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

}  // namespace

// Line by line, so that a failure names its line.
TCharsetConversion SystemCharsetToUtf8(std::string_view bytes, const std::string& charset) {
  TCharsetConversion result;
  const std::optional<unsigned> code_page = CodePageOf(charset);
  if (!code_page || (!IsUtf16(*code_page) && !IsValidCodePage(*code_page))) return result;
  result.known = true;
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = LineEnd(bytes, start, *code_page);
    const std::optional<std::wstring> wide = Widened(bytes.substr(start, end - start), *code_page);
    const std::optional<std::string> utf8 = wide ? Narrowed(*wide) : std::nullopt;
    if (!utf8) {
      result.valid = false;
      break;
    }
    result.utf8 += *utf8;
    start = end;
  }
  return result;
}

}  // namespace dpg
