// Runs the built brelund program, as a user would.
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "dpg_fixture.h"
#include "test_support.h"

namespace dpg {
namespace {

using testing::RunProgram;

class BrelundProgramTest : public testing::TempDirTest {};

// The numbers can be worked out by hand: 1500 frames at 24 per second take 62.5 seconds, which is
// 1.0417 minutes. The rate is stored in 256ths, so 24 * 256 is read back as 24.0000.
TEST_F(BrelundProgramTest, ReportOnStdoutExactly) {
  fixture::WriteFile(Path("clip.dpg"),
                     fixture::HeaderBytes("DPG1", {1500, 24 * 256, 32000, 2, 40, 100, 140, 5000, 3}));
  // Only the header was written, so the file is stretched to a known FileSize; the audio and video
  // it names are zeros, and the report gives just their recorded starts and sizes.
  ASSERT_EQ(truncate(Path("clip.dpg").c_str(), 1000000), 0);
  const std::string report =
      "DPGFilename=clip.dpg\r\nFileSize=1000000byte\r\n\r\nHeaderID:DPG1\r\nTotalFrame=1500\r\n"
      "FramePerSec=24.0000\r\nTotalTime=62.5000sec(1.0417min)\r\nSoundRate=32000Hz\r\n"
      "SoundChannels=2ch(s)\r\nAudioData=40->100byte\r\nMovieData=140->5000byte\r\n"
      "GOPListData=0->0byte\r\nPixelFormat=3 RGB24\r\n";
  auto result = RunProgram(BRELUND_BINARY, {Path("clip.dpg")});
  EXPECT_EQ(result.out, report);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);

  if (!testing::LocaleInstalled("de_DE.UTF-8")) {
    ADD_FAILURE() << "locale de_DE.UTF-8 is missing; scripts/setup.sh --tests makes it";
    return;
  }
  auto comma = RunProgram(BRELUND_BINARY, {Path("clip.dpg")}, testing::InLocale("de_DE.UTF-8"));
  EXPECT_NE(comma.out.find("FramePerSec=24,0000\r\nTotalTime=62,5000sec(1,0417min)\r\n"),
            std::string::npos)
      << comma.out;
}

// Under Shift-JIS, the UTF-8 bytes of "あ" are no valid name, while "あ" in
// Shift-JIS is another file's: the report is of the file named, under its
// own bytes.
TEST_F(BrelundProgramTest, ANameThatIsNoTextOfTheLocaleIsReportedAsItsBytes) {
  if (!testing::LocaleInstalled("ja_JP.SJIS")) {
    ADD_FAILURE() << "locale ja_JP.SJIS is missing; scripts/setup.sh makes it";
    return;
  }
  // In Shift-JIS, E3 81 is a whole two-byte character, but 82 then opens another whose second byte
  // would be the full stop, 2E, and that is no valid second byte. So the name cannot be converted
  // and has to be carried as bytes.
  const std::string raw = "\xe3\x81\x82.dpg", other = "\x82\xa0.dpg";
  fixture::WriteFile(Path(raw), fixture::HeaderBytes("DPG0", {1, 256, 0, 0, 0, 0, 0, 0}));
  fixture::WriteFile(Path(other), fixture::HeaderBytes("DPG1", {2, 256, 0, 0, 0, 0, 0, 0, 3}));
  auto result = RunProgram(BRELUND_BINARY, {Path(raw)}, testing::InLocale("ja_JP.SJIS"));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("DPGFilename=" + raw + "\r\n")) << result.out;
  EXPECT_NE(result.out.find("HeaderID:DPG0\r\n"), std::string::npos) << result.out;
}

TEST_F(BrelundProgramTest, BadFilesGetAOneLineAnswerAndExitStatusOne) {
  // To the report a DPG3 header is no DPG file, and it says so on standard output. A bare DPG0
  // magic gets past that test and fails on the missing fields, which is said on standard error.
  fixture::WriteFile(Path("x.dpg"), "DPG3" + std::string(60, '\0'));
  fixture::WriteFile(Path("short.dpg"), "DPG0");
  fixture::WriteFile(Path("big.dpg"), fixture::HeaderBytes("DPG0", {1, 256, 0, 0, 0, 0, 0, 0}));
  // The report's size wraps at 32 bits: 2^32 + 10 bytes are shown as 10. The shift is done in
  // off_t because a 32-bit int could not hold 2^32.
  ASSERT_EQ(truncate(Path("big.dpg").c_str(), (off_t{1} << 32) + 10), 0);  // sparse
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int exit_code;
  };
  // Without a terminal nothing can be asked, so a run with no name counts as a cancelled dialog
  // and ends with 0. A name that cannot be used ends with 1 and no mention of the dialog.
  const std::vector<Case> cases = {
      {{Path("x.dpg")}, "Error. no DPG file.", "", 1},
      {{Path("short.dpg")}, "",
       "brelund.exe for DPG0/1/2: Cannot read file \"" + Path("short.dpg") +
           "\". Unexpected end of file.\n",
       1},
      {{}, "", "Open: cancelled, standard input is no terminal to ask on\n", 0},
      {{"nosuch.dpg"}, "", "nosuch.dpg: No such file or directory\n", 1},
      {{"."}, "", ".: Is a directory\n", 1},
  };
  testing::TRunOptions in_folder;
  in_folder.cwd = dir_;
  for (const auto& c : cases) {
    auto result = RunProgram(BRELUND_BINARY, c.args, in_folder);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_code, c.exit_code);
  }
  auto big = RunProgram(BRELUND_BINARY, {Path("big.dpg")});
  EXPECT_NE(big.out.find("\r\nFileSize=10byte\r\n"), std::string::npos) << big.out;
}

TEST_F(BrelundProgramTest, InATerminalAWrongNameIsSaidThenThePromptAsks) {
  fixture::WriteSampleFile(Path("clip.dpg"), {});
  struct Case {
    std::string typed;
    int exit_code;
    std::string out_start;
  };
  // An empty line cancels, which is a failure here because a wrong name came before it. The typed
  // name clip opens clip.dpg, so the extension may be left out.
  for (const auto& c : std::vector<Case>{{"\n", 1, ""}, {"clip\n", 0, "DPGFilename=clip.dpg\r\n"}}) {
    testing::TRunOptions terminal;
    terminal.cwd = dir_;
    terminal.typed_on_terminal = c.typed;
    auto result = RunProgram(BRELUND_BINARY, {"nosuch.dpg"}, terminal);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.typed;
    EXPECT_EQ(result.err,
              "nosuch.dpg: No such file or directory\nOpen [nDs-mPeG VideoFile (*.dpg)]: ");
    EXPECT_TRUE(result.out.starts_with(c.out_start)) << result.out;
  }
}

TEST_F(BrelundProgramTest, ALostReportIsAFailure) {
  fixture::WriteFile(Path("clip.dpg"),
                     fixture::HeaderBytes("DPG1", {1500, 24 * 256, 32000, 2, 40, 100, 140, 5000, 3}));
  struct Case {
    const char* stdout_to;
    const char* reason;
  };
  // The device /dev/full opens normally and refuses the data with ENOSPC; a closed descriptor
  // gives EBADF. A short report may wait in an output buffer, so success is certain only once it
  // has been flushed.
  for (const Case& c : {Case{"/dev/full", "No space left on device"},
                        Case{testing::kClosed, "Bad file descriptor"}}) {
    testing::TRunOptions options;
    options.stdout_to = c.stdout_to;
    auto result = RunProgram(BRELUND_BINARY, {Path("clip.dpg")}, options);
    EXPECT_EQ(result.exit_code, 1) << c.stdout_to;
    EXPECT_EQ(result.err,
              std::string("brelund: Cannot write to standard output. ") + c.reason + "\n");
  }
}

TEST_F(BrelundProgramTest, AReaderThatHasGoneEndsTheProgramQuietly) {
  fixture::WriteFile(Path("clip.dpg"),
                     fixture::HeaderBytes("DPG1", {1500, 24 * 256, 32000, 2, 40, 100, 140, 5000, 3}));
  const std::vector<std::vector<std::string>> runs = {
      {Path("clip.dpg")}, {"--check", Path("clip.dpg")}, {"--json", Path("clip.dpg")},
      {"--help"}, {"--version"}};
  for (const auto& args : runs) {
    testing::TRunOptions options;
    options.stdout_to = testing::kBrokenPipe;
    auto result = RunProgram(BRELUND_BINARY, args, options);
    // As a console filter ends when its reader goes: by the pipe's signal.
    EXPECT_EQ(result.exit_code, 128 + SIGPIPE) << args[0];
    EXPECT_EQ(result.err, "") << args[0];
  }
}

TEST_F(BrelundProgramTest, TheCheckNeedsLittleMemoryWhateverTheVideoHolds) {
#ifndef DPG_ADDRESS_SPACE_LIMITS_WORK
  GTEST_SKIP() << "address-space limits don't work under the sanitizers";
#else
  // 64 MiB of sequence headers and not one GOP list entry: 16 Mi groups
  // that the GOP list misses.
  constexpr std::int32_t kVideoSize = 64 << 20;
  const std::string header = fixture::HeaderBytes(
      "DPG2", {1, 24 * 256, 32000, 0, 48, 0, 48, kVideoSize, 48 + kVideoSize, 0, 3});
  std::string video;
  // Each code is four bytes, so 67108864 / 4 = 16777216 headers are written. The length is passed
  // because the literal begins with a zero byte, where a C string would end.
  for (int i = 0; i < kVideoSize / 4; ++i) video.append("\0\0\1\xB3", 4);
  fixture::WriteFile(Path("codes.dpg"), header + video);
  video.clear();
  video.shrink_to_fit();
  testing::TRunOptions options;
  // 96 MiB must hold the program, its libraries and all it keeps of the video. Even 8 bytes for
  // each of the 16777216 missing entries would come to 128 MiB, so they have to be counted, not
  // stored.
  options.address_space_limit = 96L << 20;
  // The file is named twice so that memory still held from the first check counts against the
  // limit in the second.
  auto result = RunProgram(BRELUND_BINARY, {"--check", Path("codes.dpg"), Path("codes.dpg")}, options);
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(result.err, "");
  // Both files are checked; each has three listed and one count.
  const std::string count = "error: And 16777213 more like it (16777216 in all). [gop-missing]";
  EXPECT_NE(result.out.find(count), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(count), result.out.rfind(count));
#endif
}

TEST_F(BrelundProgramTest, CheckAndJsonModesOnTheConsole) {
  fixture::WriteFile(Path("bad.dpg"), "DPG1" + std::string(60, '\0'));  // no frames, no rate
  fixture::WriteFile(Path("x.dpg"), "RIFF" + std::string(60, '\0'));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out_start;
  };
  // With --check an error in the file gives status 1; --json alone gives 0 for the same file, and
  // 1 once a file is no DPG at all. One file is printed as an object, several as an array.
  const std::vector<Case> cases = {
      {{"--check"}, 2, ""},  // a mode needs a file
      {{"--version"}, 0, "brelund (holmvik) "},
      {{"--help"}, 0, "Usage: brelund [OPTION]... [FILE.dpg]...\n"},
      {{"--check", Path("bad.dpg")}, 1, Path("bad.dpg") + ": info: A DPG1 header of 40 bytes."},
      {{"--json", Path("bad.dpg")}, 0, "{\n"},
      {{"--json", Path("bad.dpg"), Path("x.dpg")}, 1, "[\n"},
  };
  for (const char* display : {"", "DISPLAY=:99"}) {  // a display changes nothing
    for (const Case& c : cases) {
      testing::TRunOptions options;
      if (*display != '\0') options.env = {display};
      auto result = RunProgram(BRELUND_BINARY, c.args, options);
      EXPECT_EQ(result.exit_code, c.exit_code) << c.args.back() << result.err;
      EXPECT_TRUE(result.out.starts_with(c.out_start)) << result.out;
    }
  }
}

}  // namespace
}  // namespace dpg
