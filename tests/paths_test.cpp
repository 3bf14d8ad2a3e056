#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <clocale>

#include "dpg_fixture.h"
#include "paths.h"
#include "test_support.h"
#include "text.h"
#include "ui_console.h"

namespace dpg {
namespace {

const TPathRules kPosix = TPathRules::Posix();
const TPathRules kWindows = TPathRules::Windows();

struct PathCase {
  std::string path;
  TPathRules rules;
  std::string expected;
};

TEST(ChangeFileExt, ReplacesTheExtensionAfterTheLastSeparator) {
  const std::vector<PathCase> cases = {
      {"/videos/clip.dpg", kPosix, "/videos/clip.m1v"},
      {"clip.DPG", kPosix, "clip.m1v"},
      {"clip.old.dpg", kPosix, "clip.old.m1v"},
      {"/my.videos/clip", kPosix, "/my.videos/clip.m1v"},
      {"a.b\\clip", kPosix, "a.m1v"},  // "\" is an ordinary character here
      {"D:\\Movies\\clip.dpg", kWindows, "D:\\Movies\\clip.m1v"},
      {"D:\\my.videos\\clip", kWindows, "D:\\my.videos\\clip.m1v"},
      {"D:my.clip", kWindows, "D:my.m1v"},
      {"D:a.b/clip", kWindows, "D:a.b/clip.m1v"},  // "/" separates folders too
      {"\\\\server\\share.x\\clip.DPG", kWindows, "\\\\server\\share.x\\clip.m1v"},
      // UTF-8: no byte of a multi-byte character is a separator or a full stop.
      {"D:\\動画.v\\表示", kWindows, "D:\\動画.v\\表示.m1v"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChangeFileExt(c.path, ".m1v", c.rules), c.expected) << c.path;
}

TEST(ExtractFileName, TakesWhatFollowsTheLastSeparator) {
  const std::vector<PathCase> cases = {
      {"/videos/clip.dpg", kPosix, "clip.dpg"},
      {"clip.dpg", kPosix, "clip.dpg"},
      {"C:\\videos\\clip.dpg", kPosix, "C:\\videos\\clip.dpg"},
      {"C:clip.dpg", kWindows, "clip.dpg"},
      {"C:/videos/clip.dpg", kWindows, "clip.dpg"},
      {"D:\\a\\b.dpg", kWindows, "b.dpg"},
      {"\\\\server\\share\\表示.dpg", kWindows, "表示.dpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractFileName(c.path, c.rules), c.expected) << c.path;
}

class FileExistsTest : public testing::TempDirTest {};

TEST_F(FileExistsTest, TrueOnlyForRegularFilesFollowingLinks) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links are a POSIX matter here; win32_test covers Windows names";
#else
  fixture::WriteFile(Path("file"), "x");
  ASSERT_EQ(symlink("file", Path("link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
  EXPECT_TRUE(FileExists(Path("file")));
  EXPECT_TRUE(FileExists(Path("link")));
  EXPECT_FALSE(FileExists(Path("dangling")));
  EXPECT_FALSE(FileExists(dir_));
  EXPECT_FALSE(FileExists(Path("missing")));
  EXPECT_FALSE(FileExists(""));
#endif
}

// Names in any script reach the file system's own functions as the files
// of those names, and come back from a folder's listing as they were.
TEST_F(FileExistsTest, FileSystemPathsKeepEveryCharacter) {
  for (const std::string name : {"動画 テスト.ja.srt", "Café €.srt", "plain.srt"}) {
    fixture::WriteFile(Path(name), "x");
    EXPECT_TRUE(std::filesystem::is_regular_file(FileSystemPath(Path(name)))) << name;
    EXPECT_EQ(std::filesystem::file_size(FileSystemPath(Path(name))), 1u) << name;
  }
  std::vector<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(FileSystemPath(dir_)))
    listed.push_back(Utf8Path(entry.path().filename()));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"Café €.srt", "plain.srt", "動画 テスト.ja.srt"}));
}

#ifndef _WIN32
// Under Shift-JIS the UTF-8 bytes of "あ" are no text, and "あ" itself is
// other bytes: each name must come back as exactly its own bytes, also
// once its extension was changed.
TEST(NativeText, BytesThatAreNoTextOfTheLocaleComeBackUnchanged) {
  if (!testing::LocaleInstalled("ja_JP.SJIS")) {
    ADD_FAILURE() << "locale ja_JP.SJIS is missing; scripts/setup.sh makes it";
    return;
  }
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "ja_JP.SJIS");
  const std::string not_text = "\xe3\x81\x82", text = "\x82\xa0";
  EXPECT_EQ(FromNativeText(text), "あ");
  EXPECT_NE(FromNativeText(not_text), FromNativeText(text));
  for (const std::string& name : std::vector<std::string>{not_text, text, "\x82", "a\x82\xa0\xff/b\\~", "\x81"}) {
    EXPECT_EQ(ToNativeText(FromNativeText(name)), name) << ::testing::PrintToString(name);
    EXPECT_EQ(NativePath(ChangeFileExt(FromNativeText(name + ".dpg"), ".m1v")), name + ".m1v")
        << ::testing::PrintToString(name);
  }
  EXPECT_EQ(ToNativeText("あ.m1v"), text + ".m1v");
  std::setlocale(LC_ALL, previous.c_str());
}
#endif

// UTF-8 as it is defined: one way to write each code point, none past
// U+10FFFF, no surrogates, no sequence cut short.
TEST(IsUtf8, TakesOnlyWellFormedText) {
  const struct {
    std::string bytes;
    bool utf8;
  } rows[] = {
      {"", true},
      {"plain ASCII\r\n", true},
      {"\xEF\xBB\xBF" "D\xC3\xA9j\xC3\xA0 vu \xE2\x80\x94 \xF0\x9F\x8E\xAC", true},  // a BOM, 2, 3 and 4 bytes
      {"\xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF", true},  // U+D7FF, U+E000, U+10FFFF
      {"D\xE9j\xE0 vu", false},                             // CP1252
      {"\xC0\xAF", false},                                  // "/" in two bytes
      {"\xE0\x80\xAF", false},                              // "/" in three bytes
      {"\xF0\x80\x80\xAF", false},                          // "/" in four bytes
      {"\xED\xA0\x80", false},                              // a surrogate, U+D800
      {"\xF4\x90\x80\x80", false},                          // U+110000
      {"\xF5\x80\x80\x80", false},
      {"ab\xC3", false},                                    // cut short
      {"\xE2\x80", false},
      {"\x80", false},
      {"\xFF\xFE" "a\0", false},                            // UTF-16
  };
  for (const auto& row : rows) EXPECT_EQ(IsUtf8(row.bytes), row.utf8) << ::testing::PrintToString(row.bytes);
}

TEST(Utf16ToUtf8, ReadsEitherOrderAfterItsMark) {
  using namespace std::string_literals;
  const struct {
    std::string utf16;
    std::string utf8;
  } rows[] = {
      {"\xFF\xFE" "D\0\xE9\0j\0"s, "D\xC3\xA9j"},
      {"\xFE\xFF\0D\0\xE9\0j"s, "D\xC3\xA9j"},
      {"\xFF\xFE\x3C\xD8\xAC\xDF\x14\x20"s, "\xF0\x9F\x8E\xAC\xE2\x80\x94"},  // a surrogate pair, then U+2014
      {"\xFF\xFE\x3C\xD8" "a\0"s, "\xEF\xBF\xBD" "a"},                       // a lone surrogate
      {"\xFE\xFF\0a\0"s, "a"},                                                // an odd last byte
  };
  for (const auto& row : rows) {
    EXPECT_TRUE(HasUtf16ByteOrderMark(row.utf16));
    EXPECT_EQ(Utf16ToUtf8(row.utf16), row.utf8) << ::testing::PrintToString(row.utf16);
  }
  EXPECT_FALSE(HasUtf16ByteOrderMark("\xEF\xBB\xBF" "a"));
}

TEST(EqualsIgnoringAsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(EqualsIgnoringAsciiCase(".SRT", ".srt"));
  EXPECT_TRUE(EqualsIgnoringAsciiCase(".VtT", ".vTt"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase(".srt", ".srt "));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("@", "`"));                  // one apart from A and a
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xC3\x89", "\xC3\xA9"));    // É and é
  EXPECT_TRUE(EndsWithIgnoringAsciiCase("clip.FR.Srt", ".srt"));
  EXPECT_FALSE(EndsWithIgnoringAsciiCase("srt", ".srt"));
}

TEST(FirstParam, FirstNonEmptyArgumentAfterTheProgram) {
  EXPECT_EQ(FirstParam({"korvan"}), "");
  EXPECT_EQ(FirstParam({"korvan", "a b.dpg", "second"}), "a b.dpg");
  EXPECT_EQ(FirstParam({"korvan", "", "clip.dpg"}), "clip.dpg");
}

TEST(ConsoleDialog, TypedNameGetsDefaultExtensionAndFullPath) {
#ifdef _WIN32
  GTEST_SKIP() << "the console's prompt is the POSIX programs'; Windows has its dialog";
#else
  ui::TOpenDialogSettings settings{"t", "nDs-mPeG VideoFile (*.dpg)|*.dpg", "dpg"};
  EXPECT_EQ(ui::TypedDialogName("/v/clip", settings), "/v/clip.dpg");
  EXPECT_EQ(ui::TypedDialogName("/v/clip.DPG\r", settings), "/v/clip.DPG");
  EXPECT_EQ(ui::TypedDialogName("/my.v/clip", settings), "/my.v/clip.dpg");
  EXPECT_EQ(ui::TypedDialogName("", settings), std::nullopt);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(ui::TypedDialogName("clip", settings), std::string(cwd) + "/clip.dpg");
#endif
}

}  // namespace
}  // namespace dpg
