// The source session: a run opens its input once and measures its sound
// once, however many passes it makes, and a cancel while it measures ends
// the run at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "encode.h"
#include "session.h"
#include "source.h"
#include "test_support.h"

namespace dpg::encoder {
namespace {

using dpg::testing::RunProgram;

// One case of the parameterized test: how to make the input clip and how to encode it. A start
// left empty counts as 0 in the expected picture count.
struct TSessionRow {
  const char* name;
  std::vector<std::string> container;  // the ffmpeg program's output options
  const char* file;
  bool sound = true;
  int passes = 1;
  bool normalize = false;
  std::optional<double> start;
  bool size = false;  // two passes aimed at a size, which may run the second again
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the row; without it a failure would print the row's raw bytes.
void PrintTo(const TSessionRow& row, std::ostream* out) { *out << row.name; }

class SessionTest : public dpg::testing::FfmpegTest, public ::testing::WithParamInterface<TSessionRow> {};

TEST_P(SessionTest, OpensTheInputOnceAndMeasuresItsSoundOnce) {
  const TSessionRow& row = GetParam();
  std::vector<std::string> arguments = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                        "testsrc2=s=320x240:r=24:d=4"};
  if (row.sound) arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "sine=frequency=300:d=4"});
  // A key picture comes at least every 24 pictures, which is once a second at this rate, so the
  // row that starts at 1.5 s need not begin on one.
  arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "24"});
  // ffmpeg applies options to the next file named, so these must stand after the inputs and before
  // the output path.
  arguments.insert(arguments.end(), row.container.begin(), row.container.end());
  arguments.push_back(Path(row.file));
  const auto made = RunProgram(ffmpeg_, arguments);
  ASSERT_EQ(made.exit_code, 0) << made.err;

  TEncodeOptions options;
  options.passes = row.passes;
  options.normalize = row.normalize;
  options.start = row.start;
  // The target is the same 100000 bytes whatever the result and the count passed in.
  if (row.size) options.video_bytes = [](const TEncodeResult&, std::int64_t) { return std::int64_t(100000); };
  // Both counters keep running across tests in one process, so the checks below compare
  // differences, not totals.
  const std::int64_t opened = InputsOpened(), measured = LoudnessPlansMade();
  const TEncodeResult result = EncodeToStreams(Path(row.file), options, Path("out.m1v"), Path("out.mp2"));
  EXPECT_EQ(InputsOpened() - opened, 1);
  // Two passes still expect a single plan, and a clip without sound, or a run that does not
  // normalize, expects none.
  EXPECT_EQ(LoudnessPlansMade() - measured, row.normalize && row.sound ? 1 : 0);
  // The clip is 4 s at 24 pictures a second: 96 pictures from the beginning, and (4 - 1.5) * 24 =
  // 60 from the start at 1.5 s.
  EXPECT_EQ(result.pictures, std::int64_t((4 - row.start.value_or(0)) * 24));
  EXPECT_EQ(result.passes, row.passes);
}

// The lambda makes each row's name the suffix of its test, so names must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Rows, SessionTest, ::testing::Values(
    TSessionRow{"Mp4OnePassNormalized", {"-c:a", "aac"}, "clip.mp4", true, 1, true, std::nullopt},
    TSessionRow{"Mp4TwoPassesNormalized", {"-c:a", "aac"}, "clip.mp4", true, 2, true, std::nullopt},
    TSessionRow{"MatroskaTwoPassesFromAStart", {"-c:a", "flac"}, "clip.mkv", true, 2, true, 1.5},
    TSessionRow{"TransportStreamTwoPasses", {"-c:a", "mp2", "-f", "mpegts"}, "clip.ts", true, 2, true, std::nullopt},
    TSessionRow{"RawStreamTwoPasses", {"-f", "h264"}, "clip.h264", false, 2, false, std::nullopt},
    TSessionRow{"ASizeTarget", {"-c:a", "aac"}, "clip.mp4", true, 2, true, std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

class SessionCancelTest : public dpg::testing::FfmpegTest {};

// A window's Cancel reaches the run through its progress, which throws; it
// is asked while the sound is measured too.
TEST_F(SessionCancelTest, ACancelWhileTheSoundIsMeasuredEndsTheRunAtOnce) {
  // Fifteen minutes of sound keep the measure busy beyond the cancel at 700 ms, while tiny
  // pictures at one a second keep the clip quick to make.
  const auto made = RunProgram(ffmpeg_, {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                         "color=c=gray:s=64x48:r=1:d=900", "-f", "lavfi", "-i",
                                         "sine=frequency=300:sample_rate=48000:d=900", "-c:v", "libx264", "-preset",
                                         "ultrafast", "-c:a", "flac", Path("long.mkv")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> encoding{false};
  using TClock = std::chrono::steady_clock;
  // Holds the clock's tick count, which is turned back into a time point once the run has ended.
  std::atomic<TClock::rep> cancelled_at{0};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // The time is stored before the flag is raised, so whoever sees the flag set also finds a
    // valid time.
    cancelled_at = TClock::now().time_since_epoch().count();
    cancelled = true;
  });
  TEncodeOptions options;
  options.normalize = true;
  const std::int64_t measured = LoudnessPlansMade();
  EXPECT_THROW(EncodeToStreams(Path("long.mkv"), options, Path("out.m1v"), Path("out.mp2"),
                               [&](double fraction, double, double) {
                                 // A fraction above 0 is taken as the sign that the run has gone
                                 // past measuring.
                                 if (fraction > 0) encoding = true;
                                 if (cancelled) throw std::runtime_error("cancelled");
                               }),
               std::runtime_error);
  // Taken before the join, so that waiting for the thread does not count as time the run needed.
  const auto ended = TClock::now();
  // EXPECT_THROW does not leave the test when it fails, so the join is reached either way;
  // destroying a joinable thread would terminate the program.
  canceller.join();
  // The plan counts as made once even though the cancel cut it short.
  EXPECT_EQ(LoudnessPlansMade() - measured, 1);
  EXPECT_FALSE(encoding) << "the measure ended before the cancel: the source is too short to show it";
  const auto took = ended - TClock::time_point(TClock::duration(cancelled_at.load()));
  EXPECT_LT(std::chrono::duration<double>(took).count(), 0.5);
}

}  // namespace
}  // namespace dpg::encoder
