// Text in a named character set as UTF-8: the system's conversion (iconv on
// POSIX, the code pages under Windows and Wine) gives the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "charset.h"
#include "errors.h"

namespace dpg {
namespace {

using namespace std::string_literals;

// The name is used only in messages: the tests pass the bytes themselves, so no such file has to
// exist.
const std::string kFile = "/videos/clip.srt";

std::string Converted(const std::string& bytes, const std::string& charset) {
  return CharsetToUtf8(bytes, charset, "subtitles", kFile);
}

// The message of the conversion's failure, or nothing when it converts.
std::optional<std::string> Failure(const std::string& bytes, const std::string& charset) {
  try {
    Converted(bytes, charset);
    return std::nullopt;
  } catch (const Exception& error) {
    return error.Message();
  }
}

// Some rows tell near sets apart: A4 is the euro sign in ISO-8859-15 and the currency sign in
// ISO-8859-1. A byte order mark is dropped, in UTF-8 and UTF-16LE alike. The s suffix keeps the
// zero bytes of the UTF-16 texts, and a literal is split after a hex escape where the next letter,
// D, would be taken as one more hex digit.
TEST(CharsetToUtf8, GivesTheTextsOfTheSetsUsersName) {
  const struct {
    std::string charset, bytes, utf8;
  } rows[] = {
      {"CP1252", "Caf\xE9 \x80 5\r\n", "Caf\xC3\xA9 \xE2\x82\xAC 5\r\n"},
      {"windows-1252", "D\xE9j\xE0 vu \x97", "D\xC3\xA9j\xC3\xA0 vu \xE2\x80\x94"},
      {"SHIFT_JIS", "\x93\xFA\x96\x7B\x8C\xEA\n", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\n"},  // 日本語
      {"sjis", "\x93\xFA\x96\x7B\x8C\xEA", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"GBK", "\xC8\xD5\xB1\xBE\xD3\xEF", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAF\xAD"},              // 日本语
      {"BIG5", "\xA4\xE9\xA5\xBB\xBB\x79", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"EUC-KR", "\xC7\xD1\xB1\xB9\xBE\xEE", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},         // 한국어
      {"ISO-8859-15", "\xA4 \xBD", "\xE2\x82\xAC \xC5\x93"},                                  // € œ
      {"ISO-8859-1", "\xA4 \xBD", "\xC2\xA4 \xC2\xBD"},
      {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"UTF-8", "\xEF\xBB\xBF" "D\xC3\xA9j\xC3\xA0", "D\xC3\xA9j\xC3\xA0"},  // without its mark
      {"UTF-16LE", "\xFF\xFE" "D\0\xE9\0\n\0"s, "D\xC3\xA9\n"},
      {"UTF-16BE", "\0D\0\xE9\0\n"s, "D\xC3\xA9\n"},
      {"CP1252", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.charset);
    EXPECT_EQ(Converted(row.bytes, row.charset), row.utf8) << ::testing::PrintToString(row.bytes);
  }
}

TEST(CharsetToUtf8, NamesTheFileAndWhatFails) {
  const std::string start = "Cannot read subtitles \"" + AbsolutePath(kFile) + "\". ";
  const struct {
    std::string charset, bytes, message;
  } rows[] = {
      {"NO-SUCH-SET", "abc", start + "\"NO-SUCH-SET\" is an unknown character set."},
      {"", "abc", start + "\"\" is an unknown character set."},
      {"SHIFT_JIS", "1\n00:00:01,000\n\x93\xFA\x96", start + "Line 3 is not valid SHIFT_JIS."},  // cut short
      {"SHIFT_JIS", "\x93\xFA\xFF\xFF\n2", start + "Line 1 is not valid SHIFT_JIS."},
      {"UTF-8", "ok\r\n\xC3\x28\r\n", start + "Line 2 is not valid UTF-8."},
      {"UTF-16LE", "a\0\n\0b"s, start + "Line 2 is not valid UTF-16LE."},              // an odd last byte
      {"UTF-16LE", "a\0\n\0\x3C\xD8" "b\0"s, start + "Line 2 is not valid UTF-16LE."},  // a lone surrogate
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.charset);
    EXPECT_EQ(Failure(row.bytes, row.charset), row.message) << ::testing::PrintToString(row.bytes);
  }
}

// Every name users give is known, in either case; a few only where the
// system has them, and the test says which it lacks.
TEST(CharsetToUtf8, KnowsTheNamesUsersGive) {
  std::vector<std::string> names = {"CP437", "CP850", "SHIFT_JIS", "SJIS", "CP932", "MS932", "GBK", "GB2312",
                                    "CP936", "GB18030", "BIG5", "CP950", "EUC-KR", "CP949", "UHC", "EUC-JP",
                                    "KOI8-R", "KOI8-U", "UTF-8"};
  for (int n = 1250; n <= 1258; ++n) names.insert(names.end(), {"CP" + std::to_string(n), "WINDOWS-" + std::to_string(n)});
  // There is no part 12 of ISO 8859.
  for (int n = 1; n <= 16; ++n)
    if (n != 12) names.push_back("ISO-8859-" + std::to_string(n));
  // Wine 8 has no GB18030 (code page 54936); neither Windows nor Wine has
  // ISO-8859-10, -11, -14 or -16.
  const std::vector<std::string> may_lack = {"GB18030", "ISO-8859-10", "ISO-8859-11", "ISO-8859-14", "ISO-8859-16"};
  std::string lacking;
  for (const std::string& name : names) {
    const bool may_be_lacking = std::find(may_lack.begin(), may_lack.end(), name) != may_lack.end();
    std::string lower = name;
    // std::tolower takes no negative value but EOF, so a char that may be signed is made unsigned
    // first.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& spelt : {name, lower}) {
      SCOPED_TRACE(spelt);
      const std::optional<std::string> failure = Failure("Line 1\r\n", spelt);
      const std::string unknown =
          "Cannot read subtitles \"" + AbsolutePath(kFile) + "\". \"" + spelt + "\" is an unknown character set.";
      // Only the message for an unknown set excuses a name, and only one of the five listed; any
      // other failure still fails the test. Both spellings are tried, but a lacking set is printed
      // once.
      if (may_be_lacking && failure == unknown) {
        if (spelt == name) lacking += " " + name;
        continue;
      }
      EXPECT_EQ(failure, std::nullopt);
    }
  }
  if (!lacking.empty()) std::cout << "This system lacks the character sets" << lacking << ".\n";
  // The loop's one-byte text is no sample for UTF-16, so its two names are tried here, in small
  // letters, with texts of their own.
  EXPECT_EQ(Converted("a\0\n\0"s, "utf-16le"), "a\n");
  EXPECT_EQ(Converted("\0a\0\n"s, "utf-16be"), "a\n");
}

}  // namespace
}  // namespace dpg
