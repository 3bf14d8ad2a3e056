#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dpg_fixture.h"
#include "paths.h"
#include "test_support.h"
#include "ui_console.h"

namespace dpg {
namespace {

const TPathRules kPosix = TPathRules::Posix();
const TPathRules kWindows = TPathRules::Windows(1252);
const TPathRules kShiftJis = TPathRules::Windows(932);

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
      {"D:a.b/clip", kWindows, "D:a.m1v"},  // "/" is no separator there
      // 0x95 0x5C is one Shift-JIS character whose second byte is "\".
      {"a.b\x95\x5C" "c", kShiftJis, "a.m1v"},
      {"a.b\x95\x5C" "c", kWindows, "a.b\x95\x5C" "c.m1v"},
      {"D:\\\x95\x5C.dpg", kShiftJis, "D:\\\x95\x5C.m1v"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChangeFileExt(c.path, ".m1v", c.rules), c.expected) << c.path;
}

TEST(ExtractFileName, TakesWhatFollowsTheLastSeparator) {
  const std::vector<PathCase> cases = {
      {"/videos/clip.dpg", kPosix, "clip.dpg"},
      {"clip.dpg", kPosix, "clip.dpg"},
      {"C:\\videos\\clip.dpg", kPosix, "C:\\videos\\clip.dpg"},
      {"C:clip.dpg", kWindows, "clip.dpg"},
      {"C:/videos/clip.dpg", kWindows, "/videos/clip.dpg"},
      {"D:\\a\\b.dpg", kWindows, "b.dpg"},
      {"D:\\a\\\x95\x5C.dpg", kShiftJis, "\x95\x5C.dpg"},
      {"D:\\a\\\x95\x5C.dpg", kWindows, ".dpg"},
      // An even run of lead bytes ends on a character boundary.
      {"\x81\x81\\x", kShiftJis, "x"},
      {"\x88\x9F\x81\\x", kShiftJis, "\x88\x9F\x81\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractFileName(c.path, c.rules), c.expected) << c.path;
}

class FileExistsTest : public testing::TempDirTest {};

TEST_F(FileExistsTest, TrueOnlyForRegularFilesFollowingLinks) {
  fixture::WriteFile(Path("file"), "x");
  ASSERT_EQ(symlink("file", Path("link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
  EXPECT_TRUE(FileExists(Path("file")));
  EXPECT_TRUE(FileExists(Path("link")));
  EXPECT_FALSE(FileExists(Path("dangling")));
  EXPECT_FALSE(FileExists(dir_));
  EXPECT_FALSE(FileExists(Path("missing")));
  EXPECT_FALSE(FileExists(""));
}

TEST(FirstParam, FirstNonEmptyArgumentAfterTheProgram) {
  EXPECT_EQ(FirstParam({"korvan"}), "");
  EXPECT_EQ(FirstParam({"korvan", "a b.dpg", "second"}), "a b.dpg");
  EXPECT_EQ(FirstParam({"korvan", "", "clip.dpg"}), "clip.dpg");
}

TEST(ConsoleDialog, TypedNameGetsDefaultExtensionAndFullPath) {
  ui::TOpenDialogSettings settings{"t", "nDs-mPeG VideoFile (*.dpg)|*.dpg", "dpg"};
  EXPECT_EQ(ui::TypedDialogName("/v/clip", settings), "/v/clip.dpg");
  EXPECT_EQ(ui::TypedDialogName("/v/clip.DPG\r", settings), "/v/clip.DPG");
  EXPECT_EQ(ui::TypedDialogName("/my.v/clip", settings), "/my.v/clip.dpg");
  EXPECT_EQ(ui::TypedDialogName("", settings), std::nullopt);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(ui::TypedDialogName("clip", settings), std::string(cwd) + "/clip.dpg");
}

}  // namespace
}  // namespace dpg
