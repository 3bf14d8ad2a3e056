// Runs the built selvik program as a user would: its options, exit
// statuses, messages and JSON.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "dpg_fixture.h"
#include "mux.h"
#include "test_support.h"

namespace dpg {
namespace {

using fixture::ReadFile;
using testing::RunProgram;

// Each test starts the built program in a temporary folder that holds a sample video and audio
// stream, then checks the exit status, both output streams and often the files left behind. SetUp
// lays out the samples, and Run makes that folder the working directory, so a bare name on the
// command line and Path() of that name mean the same file. Tests that put a FIFO in the folder go
// through RunUnblockingFifo, which wraps Run. The statuses expected throughout are 0 for success,
// 1 for a failed job and 2 for wrong usage.
class SelvikProgramTest : public testing::TempDirTest {
 protected:
  // The samples are copied because outputs are named after their inputs: clip.dpg then lands in
  // the test's folder, not beside the test data.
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
  // Run, while a writer opens the FIFO "fifo" now and then after 5 s and
  // closes it at once: a run that opened it for reading ends then (its
  // read finds the end), and the test goes on, failing, instead of hanging.
  testing::TRunResult RunUnblockingFifo(const std::vector<std::string>& args) {
    // Atomic, as this thread sets it while the writer thread reads it.
    std::atomic<bool> done{false};
    std::thread writer([&] {
      using namespace std::chrono_literals;
      // The first 100 rounds of 50 ms only wait, which makes the 5 s; from then on each round
      // tries once. A run that ends sooner never meets the writer.
      for (int waited = 0; !done; ++waited) {
        std::this_thread::sleep_for(50ms);
        if (waited < 100) continue;
        // With O_NONBLOCK, opening a FIFO for writing fails at once while nobody reads it. A
        // blocking open could wait forever for a reader, and the join below with it.
        const int fd = open(Path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
      }
    });
    auto result = Run(args);
    // Must come before the join, or the writer would never end. It sees the flag after its current
    // sleep, so a call can take about 50 ms longer than the run itself.
    done = true;
    writer.join();
    return result;
  }
};

TEST_F(SelvikProgramTest, UsageErrorsExitWith2) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Names such as a.mp4 and x.dpg are never created: these errors have to be found from the
  // arguments alone, before a missing file is noticed.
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
      // No display here: the window can't open, and the file is not converted instead.
      {{"--window", "clip.m1v"},
       "--window needs a display (DISPLAY or WAYLAND_DISPLAY set, and the desktop module)"},
      {{"--window", "--fps", "15", "clip.m1v"}, "--window takes files only: the window's settings are chosen in it"},
  };
  for (const Case& c : cases) {
    const auto result = Run(c.args);
    EXPECT_EQ(result.exit_code, 2) << c.message;
    // The whole of stderr is compared, so an extra warning or a second message fails the case too.
    EXPECT_EQ(result.err, "selvik: " + c.message + "\nTry 'selvik --help' for more information.\n");
  }
}

TEST_F(SelvikProgramTest, JoinsRepairsAndSaysWhat) {
  auto mux = Run({"--mux", "clip.m1v", "clip.mp2", "--dpg=1", "--fps", "12.5", "--json"});
  ASSERT_EQ(mux.exit_code, 0) << mux.err;
  // The steps go to stderr even with --json, which leaves stdout holding nothing but the object
  // parsed next.
  EXPECT_EQ(mux.err, "Video ReadData.\nAudio ReadData.\nAudio WriteData.\nMovie WriteData.\nCheck.\n");
  const auto written = nlohmann::json::parse(mux.out);
  // Without -o the output takes the video's name: clip.m1v gives clip.dpg.
  EXPECT_EQ(written["file"], "clip.dpg");
  EXPECT_EQ(written["header"]["version"], "DPG1");
  // 12.5 has an exact binary form, so comparing for equality is sound here; a rate like 29.97
  // would need a tolerance.
  EXPECT_EQ(written["header"]["frame_rate"], 12.5);

  // A wrong frame count, as one converter writes it.
  std::string broken = ReadFile(Path("clip.dpg"));
  // Offset 4 is the low byte of the frame count. The sample has 24 frames (0x18), and 0xFE in that
  // byte makes it 254, the number the repair reports.
  broken[4] = '\xFE';
  fixture::WriteFile(Path("clip.dpg"), broken);
  // With neither -o nor --in-place the result goes to clip.fixed.dpg. clip.dpg stays broken, which
  // the last run of this test relies on.
  auto repair = Run({"--repair", "clip.dpg"});
  EXPECT_EQ(repair.exit_code, 0) << repair.err;
  EXPECT_EQ(repair.out, "frame count: 254 -> 24\nWrote clip.fixed.dpg (12289 bytes).\n");

  auto again = Run({"--repair", "clip.fixed.dpg", "--json"});
  EXPECT_EQ(again.exit_code, 0);
  const auto nothing = nlohmann::json::parse(again.out);
  EXPECT_EQ(nothing["written"], false);
  // An empty array, not null: a reader of the JSON can loop over the corrections without a special
  // case.
  EXPECT_EQ(nothing["corrections"], nlohmann::json::array());

  // Without options, the file is repaired as the window would repair it.
  auto plain = Run({"clip.dpg"});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  // The same text as with --repair, but on stderr, and searched for because other text may
  // surround it. clip.fixed.dpg exists by now and is written again under the same name.
  EXPECT_NE(plain.err.find("frame count: 254 -> 24\nWrote clip.fixed.dpg (12289 bytes)."),
            std::string::npos)
      << plain.err;
}

TEST_F(SelvikProgramTest, FailuresExitWith1AndNameTheFile) {
  // An audio file in the video's place: the arguments are well formed, so this is a failure (1),
  // not a usage error (2).
  auto result = Run({"--mux", "clip.mp2", "clip.mp2"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("selvik: \"" + Path("clip.mp2") + "\": byte 0: the video does not start"),
            std::string::npos)
      << result.err;
  // The failed join leaves neither a clip.dpg nor a temporary file.
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.m1v", "clip.mp2"}));

  // A file named that does not exist, and no terminal to ask on.
  result = Run({"nosuch.mp4"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("nosuch.mp4: No such file or directory"), std::string::npos) << result.err;
}

// With --json every failure is one JSON object on stdout, in every mode,
// beside the message on stderr.
TEST_F(SelvikProgramTest, JsonTellsEveryFailure) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* mode;
    const char* error;  // a part of "error"
  };
  // --json stands first in some rows and last in others, after the mistake, so it must take effect
  // wherever it is given.
  const Row rows[] = {
      {"an unknown option", {"--json", "--bogus", "clip.m1v"}, 2, "convert", "unrecognized option '--bogus'"},
      {"a usage error of --mux", {"--mux", "clip.m1v", "--json"}, 2, "mux", "--mux takes a VIDEO and an AUDIO"},
      {"a usage error of --repair", {"--repair", "x.dpg", "--frames", "3", "--json"}, 2, "repair",
       "option '--frames' can't be used with --repair"},
      {"a usage error of videos", {"a.mp4", "b.mp4", "-o", "x.dpg", "--json"}, 2, "convert",
       "-o takes a single input"},
      {"a failed --mux", {"--mux", "clip.mp2", "clip.mp2", "--json"}, 1, "mux", "the video does not start"},
      {"a failed --repair", {"--repair", "clip.m1v", "--json"}, 1, "repair", "clip.m1v"},
      {"a video that is a FIFO", {"--json", "fifo"}, 1, "convert", "Not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto result = RunUnblockingFifo(row.args);
    EXPECT_EQ(result.exit_code, row.exit_code) << result.err;
    // The false turns exceptions off: bad text gives a discarded value, which is not an object,
    // and the loop can report it and go on to the next row.
    const auto json = nlohmann::json::parse(result.out, nullptr, false);
    if (!json.is_object()) {
      ADD_FAILURE() << "no JSON object: " << result.out;
      continue;
    }
    EXPECT_EQ(json["mode"], row.mode);
    EXPECT_EQ(json["written"], false);
    EXPECT_NE(json.value("error", "").find(row.error), std::string::npos) << result.out;
    // usage_error may be absent, which counts as false; it has to be true exactly when the status
    // is 2.
    EXPECT_EQ(json.value("usage_error", false), row.exit_code == 2) << result.out;
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.m1v", "clip.mp2", "fifo"}));
}

// A FIFO, given in any place, is refused before anything opens it (an
// open would wait for a writer), with the reason.
TEST_F(SelvikProgramTest, AFifoIsRefusedInEveryMode) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // Apart from the FIFO each line is valid. The thumbnail, for one, comes with --dpg 4, without
  // which the run would stop at a usage error with status 2.
  const std::vector<std::vector<std::string>> runs = {
      {"--jobs", "1", "fifo"},
      {"--mux", "fifo", "clip.mp2"},
      {"--mux", "clip.m1v", "fifo"},
      {"--mux", "clip.m1v", "clip.mp2", "--dpg", "4", "--thumbnail", "fifo"},
      {"--repair", "fifo", "-o", "out.dpg"},
  };
  for (const auto& args : runs) {
    const auto result = RunUnblockingFifo(args);
    EXPECT_EQ(result.exit_code, 1) << args[0] << " " << args[1];
    EXPECT_NE(result.err.find(Path("fifo") + "\". Not a regular file"), std::string::npos) << result.err;
  }
  // No output appears either, neither clip.dpg nor the out.dpg named with -o.
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.m1v", "clip.mp2", "fifo"}));
}

// Control characters in names are escaped as brelund --check escapes
// them, in the steps, the summary and the errors: a name can't forge a
// line or drive the terminal.
TEST_F(SelvikProgramTest, ControlCharactersInNamesAreEscaped) {
  const std::string video = ReadFile(Path("clip.m1v"));
  fixture::WriteFile(Path("a\nb.m1v"), video);
  fixture::WriteFile(Path("t\x1b[1m.ppm"), "P6\n1 1\n255\n\xff\x00\x00");
  // Plain text under a video's name: the file exists, so the run gets past the check for missing
  // files and fails on its contents.
  fixture::WriteFile(Path("v\nq.mp4"), "shopping list\n");
  // Made through the library and left intact, so that both rows using it end in "nothing to
  // repair".
  selvik::MuxDPG(Path("clip.m1v"), Path("clip.mp2"), Path("o\nk.dpg"), {});
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string shown;  // in stdout or stderr
  };
  // In the expected texts "\\n" is a backslash and the letter n, as the program should print it;
  // in the arguments "\n" is a real line break.
  const Row rows[] = {
      {"the summary", {"--mux", "a\nb.m1v", "clip.mp2"}, "Wrote a\\nb.dpg ("},
      {"a step", {"--mux", "clip.m1v", "clip.mp2", "--dpg", "4", "--thumbnail", "t\x1b[1m.ppm", "-o", "t.dpg"},
       "Thumbnail from t\\x1b[1m.ppm."},
      {"an error of --mux", {"--mux", "a\nb.m1v", "a\nb.m1v", "-o", "x.dpg"}, "a\\nb.m1v\": byte 0"},
      {"nothing to repair", {"--repair", "o\nk.dpg"}, "o\\nk.dpg: nothing to repair."},
      {"the window's message, on the console", {"o\nk.dpg"}, "o\\nk.dpg: nothing to repair."},
      {"an error of a video", {"v\nq.mp4"}, "v\\nq.mp4"},
      {"a usage error", {"d\nup.mp4", "d\nup.mkv", "--jobs", "2"}, "would both be written to d\\nup.dpg"},
      {"a name that is no file", {"m\nissing.dpg"}, "m\\nissing.dpg: No such file or directory"},
  };
  for (const Row& row : rows) {
    const auto result = Run(row.args);
    // Joined, because a summary goes to stdout and a step or an error to stderr.
    const std::string shown = result.out + result.err;
    EXPECT_NE(shown.find(row.shown), std::string::npos) << row.name << ": " << shown;
    // The control character is searched for together with its neighbours in the name, since a line
    // break alone also ends ordinary messages.
    for (const char* raw : {"a\nb", "t\x1b", "o\nk", "v\nq", "d\nu", "m\ni"})
      EXPECT_EQ(shown.find(raw), std::string::npos) << row.name << ": " << shown;
  }
}

TEST_F(SelvikProgramTest, HelpNamesTheModes) {
  auto result = Run({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("Usage: selvik [OPTION]... VIDEO...\n  or:  selvik --mux VIDEO.m1v AUDIO.mp2"),
            std::string::npos);
  EXPECT_NE(result.out.find("  --jobs N "), std::string::npos);
  EXPECT_NE(result.out.find("  --dpg N "), std::string::npos);
  const std::string version = Run({"--version"}).out;
  // rfind from position 0 can match only at the start, so this tests that the text begins this
  // way. FFmpeg's version, which follows, is left open.
  EXPECT_EQ(version.rfind("selvik (holmvik) 0.1\nLibraries:\n  FFmpeg ", 0), 0u) << version;
  // Only the names and purposes of the libraries are matched, so another version of one does not
  // fail the test.
  for (const char* line : {"\n  libass", ": text subtitles\n", "\n  dav1d", ": AV1 video\n"})
    EXPECT_NE(version.find(line), std::string::npos) << line << " in " << version;
}

}  // namespace
}  // namespace dpg
