// Runs the built korvan program on fixture files, as a user would.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "dpg_fixture.h"
#include "test_support.h"

namespace dpg {
namespace {

using fixture::ReadFile;
using testing::RunProgram;

class KorvanProgramTest : public testing::TempDirTest {};

TEST_F(KorvanProgramTest, SplitsAndReplacesLongerOutputsExactly) {
  fixture::TSampleLayout layout;
  // The sizes are 3 MiB and 5 MiB plus 3 bytes, so the video does not end on a round boundary. The
  // old clip.m1v is 6 MiB, longer than the new one, so any of its tail left behind would show in
  // the comparison.
  layout.audio_size = 3 << 20;
  layout.movie_size = (5 << 20) + 3;
  fixture::WriteSampleFile(Path("clip.dpg"), layout);
  fixture::WriteFile(Path("clip.m1v"), std::string(6 << 20, 'x'));

  // The input is given as a bare name, so the outputs must land in the working folder.
  testing::TRunOptions in_folder;
  in_folder.cwd = dir_;
  auto result = RunProgram(KORVAN_BINARY, {"clip.dpg"}, in_folder);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // Progress goes to standard error alone; standard output stays empty.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "tesmal.exe for DPG0/1/2\nAudio ReadData.\nAudio WriteData.\nMovie ReadData.\n"
            "Movie WriteData.\n");
  EXPECT_EQ(ReadFile(Path("clip.mp2")), fixture::BlockBytes('a', layout.audio_size));
  EXPECT_EQ(ReadFile(Path("clip.m1v")), fixture::BlockBytes('m', layout.movie_size));
  // The exact list also proves that no temporary file stays behind.
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.dpg", "clip.m1v", "clip.mp2"}));
}

TEST_F(KorvanProgramTest, WriteFailingPartWayKeepsTheOldTargetAndLeavesNoStrayFile) {
  fixture::TSampleLayout layout;
  layout.audio_size = 100;
  layout.movie_size = 200000;
  fixture::WriteSampleFile(Path("clip.dpg"), layout);
  fixture::WriteFile(Path("clip.m1v"), "old video");

  testing::TRunOptions limited;
  // The limit lies between the two blocks: the 100 bytes of audio fit, while the 200000 bytes of
  // video fail half way. The test wrote the input itself, outside this limit.
  limited.file_size_limit = 100000;
  auto result = RunProgram(KORVAN_BINARY, {Path("clip.dpg")}, limited);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("Movie WriteData.: Cannot write file \"" + Path("clip.m1v") +
                            "\". File too large.\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(ReadFile(Path("clip.m1v")), "old video");
  // The audio is written before the video, so its finished file stays although the run as a whole
  // fails.
  EXPECT_EQ(ReadFile(Path("clip.mp2")), fixture::BlockBytes('a', 100));
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.dpg", "clip.m1v", "clip.mp2"}));
}

TEST_F(KorvanProgramTest, ExitStatusTellsSuccessFromFailure) {
  fixture::WriteFile(Path("v3.dpg"), "DPG3" + std::string(60, '\0'));
  // Only the magic is there: the version is recognised, and the read then runs out of bytes in the
  // fields.
  fixture::WriteFile(Path("short.dpg"), "DPG1");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  // Each case pairs arguments with the exact exit code and standard error. Cancelling the dialog
  // counts as success, 0, while a missing file, an unsupported version and a truncated header all
  // give 1.
  const std::vector<Case> cases = {
      {{}, 0,  // no terminal: the dialog is cancelled
       "tesmal.exe for DPG0/1/2\n変換するDPGファイルを指定して下さい。: cancelled, standard "
       "input is no terminal to ask on\n"},
      {{"nosuch.dpg"}, 1,  // no terminal: said, and no dialog
       "tesmal.exe for DPG0/1/2\nnosuch.dpg: No such file or directory\n"},
      {{Path("v3.dpg")}, 1, "tesmal.exe for DPG0/1/2\n対応していないバージョンです。\n"},
      {{Path("short.dpg")}, 1,
       "tesmal.exe for DPG0/1/2\ntesmal.exe for DPG0/1/2: Cannot read file \"" +
           Path("short.dpg") + "\". Unexpected end of file.\n"},
  };
  testing::TRunOptions in_folder;
  in_folder.cwd = dir_;
  for (const auto& c : cases) {
    auto result = RunProgram(KORVAN_BINARY, c.args, in_folder);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
  // None of the runs may leave an output behind, not even an empty one.
  EXPECT_EQ(Files(), (std::vector<std::string>{"short.dpg", "v3.dpg"}));
}

TEST_F(KorvanProgramTest, InATerminalAWrongNameIsSaidThenThePromptAsks) {
  fixture::WriteSampleFile(Path("clip.dpg"), {});
  const std::string prompt =
      "変換するDPGファイルを指定して下さい。 [nDs-mPeG VideoFile (*.dpg)]: ";
  struct Case {
    std::string typed;
    int exit_code;
  };
  // An empty answer ends the program with 1. "clip" gets .dpg added, finds the file and ends with
  // 0, in spite of the wrong name on the command line.
  for (const auto& c : std::vector<Case>{{"\n", 1}, {"clip\n", 0}}) {
    testing::TRunOptions terminal;
    terminal.cwd = dir_;
    terminal.typed_on_terminal = c.typed;
    auto result = RunProgram(KORVAN_BINARY, {"nosuch.dpg"}, terminal);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.typed;
    // Only the start is compared, because what follows the prompt differs between the two answers.
    EXPECT_TRUE(result.err.starts_with("tesmal.exe for DPG0/1/2\nnosuch.dpg: No such file or "
                                       "directory\n" + prompt))
        << result.err;
  }
  // Checked after both runs: the two outputs come from the second, as the first had no file to
  // split.
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.dpg", "clip.m1v", "clip.mp2"}));
}

TEST_F(KorvanProgramTest, JapaneseTextIsWrittenInTheLocaleEncoding) {
  fixture::WriteFile(Path("v3.dpg"), "DPG3" + std::string(60, '\0'));
  // The same message as below in Shift-JIS, written as bytes because this source file is in UTF-8.
  const std::string sjis =
      "\x91\xCE\x89\x9E\x82\xB5\x82\xC4\x82\xA2\x82\xC8\x82\xA2\x83\x6F\x81\x5B\x83\x57"
      "\x83\x87\x83\x93\x82\xC5\x82\xB7\x81\x42";
  // Under the plain C locale the text is still expected in UTF-8; only a locale with another
  // encoding changes the bytes.
  for (auto [locale, message] : std::vector<std::pair<std::string, std::string>>{
           {"C", "対応していないバージョンです。"},
           {"C.UTF-8", "対応していないバージョンです。"},
           {"ja_JP.SJIS", sjis}}) {
    if (!testing::LocaleInstalled(locale)) {
      // A missing locale fails the test instead of skipping it, and the loop still goes on to the
      // remaining locales.
      ADD_FAILURE() << "locale " << locale << " is missing; scripts/setup.sh --tests makes it";
      continue;
    }
    auto result = RunProgram(KORVAN_BINARY, {Path("v3.dpg")}, testing::InLocale(locale));
    EXPECT_EQ(result.err, "tesmal.exe for DPG0/1/2\n" + message + "\n") << locale;
  }
}

// Under Shift-JIS, the bytes of "あ" in UTF-8 are no valid name, while "あ"
// in Shift-JIS is another file's: each name must reach only its own file.
TEST_F(KorvanProgramTest, ANameThatIsNoTextOfTheLocaleIsUsedAsItsBytes) {
  if (!testing::LocaleInstalled("ja_JP.SJIS")) {
    ADD_FAILURE() << "locale ja_JP.SJIS is missing; scripts/setup.sh makes it";
    return;
  }
  const std::string raw = Path("\xe3\x81\x82");        // no Shift-JIS text
  const std::string other = Path("\x82\xa0");           // "あ" in Shift-JIS
  fixture::TSampleLayout layout, other_layout;
  other_layout.movie_size = 7000;
  fixture::WriteSampleFile(raw + ".dpg", layout);
  fixture::WriteSampleFile(other + ".dpg", other_layout);
  // This file stands where a mix-up of the two names would write, so its unchanged contents below
  // show that the output went to the raw name.
  fixture::WriteFile(other + ".m1v", "another's video");

  auto result = RunProgram(KORVAN_BINARY, {raw + ".dpg"}, testing::InLocale("ja_JP.SJIS"));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(ReadFile(raw + ".m1v"), fixture::BlockBytes('m', layout.movie_size));
  EXPECT_EQ(ReadFile(other + ".m1v"), "another's video");
  // The other input has never been split, so an .mp2 beside it could only come from a confused
  // name.
  EXPECT_FALSE(std::filesystem::exists(other + ".mp2"));
}

TEST_F(KorvanProgramTest, ABrokenStderrDoesNotStopTheSplit) {
  fixture::TSampleLayout layout;
  fixture::WriteSampleFile(Path("clip.dpg"), layout);
  testing::TRunOptions broken;
  // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default, so the
  // program has to survive its own progress lines to reach exit code 0 with both outputs complete.
  broken.stderr_to_broken_pipe = true;
  auto result = RunProgram(KORVAN_BINARY, {Path("clip.dpg")}, broken);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(ReadFile(Path("clip.mp2")), fixture::BlockBytes('a', layout.audio_size));
  EXPECT_EQ(ReadFile(Path("clip.m1v")), fixture::BlockBytes('m', layout.movie_size));
}

TEST_F(KorvanProgramTest, ATargetInAFolderNearTheLongestPathIsWritten) {
  // Nested folders up to about 4080 bytes of path: only the last name's
  // length may count for the outputs beside the input.
  constexpr std::size_t kFolderLength = 4080;
  std::string folder = dir_;
  // Each turn adds a slash and a name of at most 200 bytes, within the usual limit of 255 for one
  // name. The slash is not counted in name_length, so the path ends at 4080 or 4081 bytes. Linux
  // allows 4096 with the closing NUL, which leaves room for a file name of about 13 bytes: enough
  // for c.m1v, but not for a much longer temporary name given by its full path.
  while (folder.size() < kFolderLength) {
    const std::size_t name_length = std::min<std::size_t>(200, kFolderLength - folder.size());
    folder.append("/").append(std::max<std::size_t>(name_length, 1), 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  }
  fixture::TSampleLayout layout;
  fixture::WriteSampleFile(folder + "/c.dpg", layout);
  auto result = RunProgram(KORVAN_BINARY, {folder + "/c.dpg"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(ReadFile(folder + "/c.m1v"), fixture::BlockBytes('m', layout.movie_size));
}

TEST_F(KorvanProgramTest, ADesktopModuleOfAnotherBuildIsRefusedAndTheConsoleServes) {
  // The installed layout: bin/korvan, and the module where it looks.
  const std::filesystem::path module = Path("bin") + "/" + QT_MODULE_RELATIVE_PATH;
  std::filesystem::create_directories(module.parent_path());
  // The program is copied so that it looks for the module relative to the test's own bin folder
  // and finds the stale one there.
  std::filesystem::copy_file(KORVAN_BINARY, Path("bin/korvan"));
  std::filesystem::copy_file(STALE_MODULE, module);
  fixture::TSampleLayout layout;
  fixture::WriteSampleFile(Path("clip.dpg"), layout);
  testing::TRunOptions with_display;
  // A display has to be named for the program to try the desktop module at all; without one this
  // test would only exercise the console.
  with_display.env = {"DISPLAY=:99"};
  auto result = RunProgram(Path("bin/korvan"), {Path("clip.dpg")}, with_display);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("is of another build (interface 0.0-stale, not "), std::string::npos)
      << result.err;
  // The refusal is printed too, so only the end of the output is compared: the console took over
  // and finished the split.
  EXPECT_TRUE(result.err.ends_with("Movie ReadData.\nMovie WriteData.\n")) << result.err;
  EXPECT_EQ(ReadFile(Path("clip.m1v")), fixture::BlockBytes('m', layout.movie_size));
}

TEST_F(KorvanProgramTest, HelpVersionAndBadOptionsOnTheConsoleWithOrWithoutADisplay) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out_start, err;
  };
  // The second case names a file that does not exist and still succeeds, so --version is answered
  // before any file is opened.
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Usage: korvan [OPTION]... [FILE.dpg]\n", ""},
      {{"clip.dpg", "--version"}, 0, "korvan (holmvik) ", ""},
      {{"--bogus"}, 2, "",
       "korvan: unrecognized option '--bogus'\nTry 'korvan --help' for more information.\n"},
  };
  for (const char* display : {"", "DISPLAY=:99"}) {  // :99 has no server behind it
    for (const Case& c : cases) {
      testing::TRunOptions options;
      // The empty string stands for the round in which the test sets no display.
      if (*display != '\0') options.env = {display};
      auto result = RunProgram(KORVAN_BINARY, c.args, options);
      EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0] << " " << display;
      // Only the beginning is compared, since the rest of the help and the version number may
      // change.
      EXPECT_TRUE(result.out.starts_with(c.out_start)) << result.out;
      EXPECT_EQ(result.err, c.err) << display;
    }
  }
  EXPECT_TRUE(Files().empty());
}

TEST_F(KorvanProgramTest, AFileNamedLikeAnOptionIsReachedAfterTheEndOfOptions) {
  fixture::TSampleLayout layout;
  fixture::WriteSampleFile(Path("--help.dpg"), layout);
  testing::TRunOptions in_folder;
  in_folder.cwd = dir_;
  // There are two ways to reach such a file: "--" ends the options, and "./" makes the argument no
  // longer start with a dash.
  for (const auto& args : {std::vector<std::string>{"--", "--help.dpg"}, {"./--help.dpg"}}) {
    auto result = RunProgram(KORVAN_BINARY, args, in_folder);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadFile(Path("--help.m1v")), fixture::BlockBytes('m', layout.movie_size));
  }
}

}  // namespace
}  // namespace dpg
