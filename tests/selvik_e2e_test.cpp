// Runs the built selvik program as a user would: its options, exit
// statuses, messages and JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dpg_fixture.h"
#include "test_support.h"

namespace dpg {
namespace {

using fixture::ReadFile;
using testing::RunProgram;

class SelvikProgramTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fixture::WriteFile(Path("clip.m1v"), ReadFile(DPG_TEST_DATA "/clip.m1v"));
    fixture::WriteFile(Path("clip.mp2"), ReadFile(DPG_TEST_DATA "/clip.mp2"));
  }
  testing::TRunResult Run(const std::vector<std::string>& args) {
    testing::TRunOptions in_folder;
    in_folder.cwd = dir_;
    return RunProgram(SELVIK_BINARY, args, in_folder);
  }
};

TEST_F(SelvikProgramTest, UsageErrorsExitWith2) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"--mux", "clip.m1v"}, "--mux takes a VIDEO and an AUDIO file"},
      {{"--repair"}, "--repair takes one FILE"},
      {{"--mux", "clip.m1v", "clip.mp2", "--dpg", "5"}, "invalid argument '5' for '--dpg'"},
      {{"--mux", "clip.m1v", "clip.mp2", "--fps", "0"}, "invalid argument '0' for '--fps'"},
      {{"--mux", "clip.m1v", "clip.mp2", "--frames", "x"}, "invalid argument 'x' for '--frames'"},
      {{"--repair", "x.dpg", "--in-place", "-o", "y.dpg"}, "--in-place and -o can't be used together"},
      {{"--repair", "x.dpg", "--frames", "3"}, "option '--frames' can't be used with --repair"},
      {{"-o"}, "option '-o' requires an argument"},
      {{"--mux", "clip.m1v", "clip.mp2", "--thumbnail", "x.ppm"},
       "--thumbnail needs --dpg 4: only DPG4 files have a thumbnail"},
      {{"--json"}, "give the videos to convert, or --mux VIDEO AUDIO, or --repair FILE"},
      {{"a.mp4", "b.mp4", "-o", "x.dpg"}, "-o takes a single input"},
      {{"a.mp4", "a.mkv", "--jobs", "2"}, "a.mp4 and a.mkv would both be written to a.dpg"},
      {{"a.mp4", "--quality", "best"}, "invalid argument 'best' for '--quality' (fast, normal or high)"},
      {{"a.mp4", "--audio-rate", "16000"},
       "invalid argument '16000' for '--audio-rate' (22050, 24000, 32000, 44100 or 48000)"},
      {{"--mux", "clip.m1v", "clip.mp2", "--gop", "3"}, "option '--gop' can't be used with --mux"},
  };
  for (const Case& c : cases) {
    const auto result = Run(c.args);
    EXPECT_EQ(result.exit_code, 2) << c.message;
    EXPECT_EQ(result.err, "selvik: " + c.message + "\nTry 'selvik --help' for more information.\n");
  }
}

TEST_F(SelvikProgramTest, JoinsRepairsAndSaysWhat) {
  auto mux = Run({"--mux", "clip.m1v", "clip.mp2", "--dpg=1", "--fps", "12.5", "--json"});
  ASSERT_EQ(mux.exit_code, 0) << mux.err;
  EXPECT_EQ(mux.err, "Video ReadData.\nAudio ReadData.\nAudio WriteData.\nMovie WriteData.\nCheck.\n");
  const auto written = nlohmann::json::parse(mux.out);
  EXPECT_EQ(written["file"], "clip.dpg");
  EXPECT_EQ(written["header"]["version"], "DPG1");
  EXPECT_EQ(written["header"]["frame_rate"], 12.5);

  // A wrong frame count, as one converter writes it.
  std::string broken = ReadFile(Path("clip.dpg"));
  broken[4] = '\xFE';
  fixture::WriteFile(Path("clip.dpg"), broken);
  auto repair = Run({"--repair", "clip.dpg"});
  EXPECT_EQ(repair.exit_code, 0) << repair.err;
  EXPECT_EQ(repair.out, "frame count: 254 -> 24\nWrote clip.fixed.dpg (12289 bytes).\n");

  auto again = Run({"--repair", "clip.fixed.dpg", "--json"});
  EXPECT_EQ(again.exit_code, 0);
  const auto nothing = nlohmann::json::parse(again.out);
  EXPECT_EQ(nothing["written"], false);
  EXPECT_EQ(nothing["corrections"], nlohmann::json::array());

  // Without options, the file is repaired as the window would repair it.
  auto plain = Run({"clip.dpg"});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_NE(plain.err.find("frame count: 254 -> 24\nWrote clip.fixed.dpg (12289 bytes)."),
            std::string::npos)
      << plain.err;
}

TEST_F(SelvikProgramTest, FailuresExitWith1AndNameTheFile) {
  auto result = Run({"--mux", "clip.mp2", "clip.mp2"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("selvik: \"" + Path("clip.mp2") + "\": byte 0: the video does not start"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.m1v", "clip.mp2"}));

  // A file named that does not exist, and no terminal to ask on.
  result = Run({"nosuch.mp4"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("nosuch.mp4: No such file or directory"), std::string::npos) << result.err;
}

TEST_F(SelvikProgramTest, HelpNamesTheModes) {
  auto result = Run({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("Usage: selvik [OPTION]... VIDEO...\n  or:  selvik --mux VIDEO.m1v AUDIO.mp2"),
            std::string::npos);
  EXPECT_NE(result.out.find("  --jobs N "), std::string::npos);
  EXPECT_NE(result.out.find("  --dpg N "), std::string::npos);
  EXPECT_EQ(Run({"--version"}).out, "selvik (holmvik) 0.1\n");
}

}  // namespace
}  // namespace dpg
