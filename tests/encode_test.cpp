// The encoder against sources of many kinds, made here with the ffmpeg
// program: the streams' format, their lengths and sync, and where the
// picture lands on the screen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "decode_file.h"
#include "encode.h"
#include "errors.h"
#include "loudness.h"
#include "mpeg.h"
#include "picture_layout.h"
#include "test_support.h"
#include "timeline.h"
#include "two_pass.h"

namespace dpg::encoder {
namespace {

using dpg::testing::RunProgram;
using dpg::testing::TempDirTest;

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// ------------------------------------------------------------ placement

struct TPlacementRow {
  int width, height;
  AVRational sar;
  double rotation;
  TAspectMode mode;
  TPicturePlacement expected;
};

void PrintTo(const TPlacementRow& row, std::ostream* out) {
  *out << row.width << "x" << row.height << " turned " << row.rotation;
}

class PlacementTest : public ::testing::TestWithParam<TPlacementRow> {};

TEST_P(PlacementTest, KeepsTheShownShape) {
  const TPlacementRow& row = GetParam();
  const TPicturePlacement got = PlacePicture(row.width, row.height, row.sar, row.rotation, row.mode);
  const TPicturePlacement& want = row.expected;
  EXPECT_EQ(std::vector<int>({got.x, got.y, got.width, got.height, got.rotation_degrees}),
            std::vector<int>({want.x, want.y, want.width, want.height, want.rotation_degrees}));
  EXPECT_EQ(std::vector<int>({got.crop_left, got.crop_top, got.crop_right, got.crop_bottom}),
            std::vector<int>({want.crop_left, want.crop_top, want.crop_right, want.crop_bottom}));
  EXPECT_EQ(std::vector<int>({got.scaled_width, got.scaled_height}),
            std::vector<int>({want.scaled_width, want.scaled_height}));
}

// {crop l, t, r, b, scaled w, h, x, y, w, h, rotation}
INSTANTIATE_TEST_SUITE_P(Rows, PlacementTest, ::testing::Values(
    TPlacementRow{640, 360, {1, 1}, 0, TAspectMode::Fit, {0, 0, 0, 0, 256, 144, 0, 24, 256, 144, 0}},
    TPlacementRow{640, 360, {0, 1}, 0, TAspectMode::Stretch, {0, 0, 0, 0, 256, 192, 0, 0, 256, 192, 0}},
    TPlacementRow{640, 360, {1, 1}, 0, TAspectMode::Crop, {80, 0, 80, 0, 256, 192, 0, 0, 256, 192, 0}},
    // 352x288 with 16:11 pixels is shown 16:9.
    TPlacementRow{352, 288, {16, 11}, 0, TAspectMode::Fit, {0, 0, 0, 0, 256, 144, 0, 24, 256, 144, 0}},
    // A phone's portrait clip: stored on its side, shown turned.
    TPlacementRow{320, 240, {1, 1}, 90, TAspectMode::Fit, {0, 0, 0, 0, 192, 144, 56, 0, 144, 192, 90}},
    TPlacementRow{320, 240, {1, 1}, -90.2, TAspectMode::Crop, {70, 0, 70, 0, 192, 256, 0, 0, 256, 192, 270}},
    TPlacementRow{1920, 800, {1, 1}, 180, TAspectMode::Fit, {0, 0, 0, 0, 256, 106, 0, 44, 256, 106, 180}}));

struct TRateRow {
  double requested;
  AVRational source;
  AVRational output, coded;
};

void PrintTo(const TRateRow& row, std::ostream* out) {
  *out << row.requested << " fps asked, source " << row.source.num << "/" << row.source.den;
}

class FrameRateTest : public ::testing::TestWithParam<TRateRow> {};

TEST_P(FrameRateTest, IsConstantAndHasACode) {
  const TRateRow& row = GetParam();
  const TFrameRate got = ChooseFrameRate(row.requested, row.source, 24);
  EXPECT_EQ(av_cmp_q(got.output, row.output), 0) << got.output.num << "/" << got.output.den;
  EXPECT_EQ(av_cmp_q(got.coded, row.coded), 0) << got.coded.num << "/" << got.coded.den;
}

INSTANTIATE_TEST_SUITE_P(Rows, FrameRateTest, ::testing::Values(
    TRateRow{0, {30000, 1001}, {24, 1}, {24, 1}},           // capped
    TRateRow{0, {24000, 1001}, {24000, 1001}, {24000, 1001}},
    TRateRow{0, {12, 1}, {12, 1}, {12, 1}},                 // an unofficial code
    TRateRow{0, {20, 1}, {20, 1}, {24000, 1001}},           // no code: the nearest official one
    TRateRow{0, {0, 0}, {24, 1}, {24, 1}},                  // unknown: the cap
    TRateRow{23.976, {30, 1}, {24000, 1001}, {24000, 1001}},
    TRateRow{15, {30, 1}, {15, 1}, {15, 1}}));

// ------------------------------------------------------------ which frame

// Source frame n's timestamp: at exactly n / rate in time_base, or, with
// to_milliseconds, rounded to the millisecond as Matroska stores it.
struct TFrameTimes {
  const char* name;
  AVRational rate;
  bool to_milliseconds;
};

struct TChoiceRow {
  TFrameTimes source;
  AVRational output;
  std::vector<int> shown;  // the source frame each output picture shows
};

void PrintTo(const TChoiceRow& row, std::ostream* out) {
  *out << row.source.name << " to " << row.output.num << "/" << row.output.den;
}

// The source frames that the first pictures show, through the time line
// the encoder uses.
std::vector<int> ChosenFrames(const TFrameTimes& source, AVRational output, std::size_t pictures) {
  const AVRational time_base = source.to_milliseconds ? AVRational{1, 1000} : av_inv_q(source.rate);
  TPictureTimeline timeline(time_base, source.rate, output);
  std::vector<int> shown;
  for (int n = 0; shown.size() < pictures; ++n) {
    const std::int64_t pts = source.to_milliseconds ? av_rescale(n, 1000LL * source.rate.den, source.rate.num) : n;
    const std::int64_t until = timeline.Add(pts);
    while (n > 0 && std::int64_t(shown.size()) < until) shown.push_back(n - 1);
  }
  shown.resize(pictures);
  return shown;
}

class FrameChoiceTest : public ::testing::TestWithParam<TChoiceRow> {};

TEST_P(FrameChoiceTest, EachPictureShowsTheClosestFrame) {
  const TChoiceRow& row = GetParam();
  EXPECT_EQ(ChosenFrames(row.source, row.output, row.shown.size()), row.shown);
}

const TFrameTimes k30Ms{"30 fps in ms", {30, 1}, true}, k30{"30 fps", {30, 1}, false},
    kNtscMs{"29.97 fps in ms", {30000, 1001}, true}, kNtsc{"29.97 fps", {30000, 1001}, false},
    k24Ms{"24 fps in ms", {24, 1}, true}, k60Ms{"60 fps in ms", {60, 1}, true}, k60{"60 fps", {60, 1}, false};

// Of two frames equally close, the later one (30 to 24: the third picture).
INSTANTIATE_TEST_SUITE_P(Rows, FrameChoiceTest, ::testing::Values(
    TChoiceRow{k30Ms, {15, 1}, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}},
    TChoiceRow{k30, {15, 1}, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}},
    TChoiceRow{k30Ms, {10, 1}, {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33}},
    TChoiceRow{k30Ms, {24, 1}, {0, 1, 3, 4, 5, 6, 8, 9, 10, 11, 13, 14}},
    TChoiceRow{k30, {24, 1}, {0, 1, 3, 4, 5, 6, 8, 9, 10, 11, 13, 14}},
    TChoiceRow{kNtscMs, {15, 1}, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}},
    TChoiceRow{kNtscMs, {24, 1}, {0, 1, 2, 4, 5, 6, 7, 9, 10, 11, 12, 14}},
    TChoiceRow{kNtsc, {24000, 1001}, {0, 1, 3, 4, 5, 6, 8, 9, 10, 11, 13, 14}},
    TChoiceRow{k24Ms, {24, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    TChoiceRow{k24Ms, {12, 1}, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}},
    TChoiceRow{k60Ms, {24, 1}, {0, 3, 5, 8, 10, 13, 15, 18, 20, 23, 25, 28}},
    TChoiceRow{k60, {24, 1}, {0, 3, 5, 8, 10, 13, 15, 18, 20, 23, 25, 28}},
    TChoiceRow{k60Ms, {15, 1}, {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44}}));

// ------------------------------------------------------------ decoding

enum class TColour { Black, Red, Blue, Other };

TColour ColourAt(const AVFrame& picture, int x, int y) {
  const int luma = picture.data[0][y * picture.linesize[0] + x];
  const int u = picture.data[1][(y / 2) * picture.linesize[1] + x / 2];
  const int v = picture.data[2][(y / 2) * picture.linesize[2] + x / 2];
  if (luma < 24 && std::abs(u - 128) < 10 && std::abs(v - 128) < 10) return TColour::Black;
  if (v > 200 && u < 120) return TColour::Red;
  if (u > 200 && v < 140) return TColour::Blue;
  return TColour::Other;
}

TColour RgbColourAt(const std::vector<std::uint8_t>& rgb, int x, int y) {
  const std::uint8_t* pixel = &rgb[(std::size_t(y) * kScreenWidth + x) * 3];
  if (pixel[0] < 24 && pixel[1] < 24 && pixel[2] < 24) return TColour::Black;
  if (pixel[0] > 200 && pixel[1] < 60 && pixel[2] < 60) return TColour::Red;
  if (pixel[2] > 200 && pixel[0] < 60 && pixel[1] < 60) return TColour::Blue;
  return TColour::Other;
}

// ------------------------------------------------------------ sources

struct TSource {
  const char* name;
  const char* file;              // its name, whose extension picks the container
  int width, height;
  const char* rate;              // frames per second, as ffmpeg takes it
  const char* video_filters;     // after the pattern, or ""
  std::vector<std::string> video_codec;
  int audio_rate;                // 0: no audio
  int audio_channels;
  std::vector<std::string> audio_codec;
  std::vector<std::string> extra;  // before the output's name
  bool stored_on_side = false;   // turned a quarter when shown
  double audio_delay = 0;        // seconds after the video
  std::string aspect = "fit";
  // Expected: where the picture lands, and the output's rate.
  int x, y, width_shown, height_shown;
  double fps;
  double video_delay = 0;        // seconds after the audio
  int bframes = 0;               // asked of the encoder
  const char* quality = "normal";
  const char* container_aspect = nullptr;  // copied with this display aspect, the stream's own kept
};

// The pattern: left half red, right half blue for the first second, then
// the other way round.  Stored on its side for a clip that is turned when
// shown: top half blue, bottom half red.
std::string Pattern(const TSource& source) {
  const std::string first = source.stored_on_side ? "x=0:y=0:w=iw:h=ih/2" : "x=iw/2:y=0:w=iw/2:h=ih";
  const std::string then = source.stored_on_side ? "x=0:y=ih/2:w=iw:h=ih/2" : "x=0:y=0:w=iw/2:h=ih";
  std::string graph = "color=c=red:s=" + std::to_string(source.width) + "x" + std::to_string(source.height) +
                      ":r=" + source.rate + ":d=2,format=yuv420p," +
                      "drawbox=" + first + ":c=blue:t=fill:enable='lt(t,1)'," +
                      "drawbox=" + then + ":c=blue:t=fill:enable='gte(t,1)'";
  if (*source.video_filters) graph += std::string(",") + source.video_filters;
  return graph;
}

const std::vector<std::string> kH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "3", "-g", "25"};
const std::vector<std::string> kAac = {"-c:a", "aac", "-b:a", "96k"};

const TSource kSources[] = {
    {"H264BframesMp4", "h264.mp4", 320, 240, "25", "", kH264, 48000, 2, kAac, {}, false, 0, "fit",
     0, 0, 256, 192, 24},
    {"Vp9OpusWebm", "vp9.webm", 640, 360, "24", "",
     {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k"}, 48000, 2,
     {"-c:a", "libopus"}, {}, false, 0, "fit", 0, 24, 256, 144, 24},
    {"MjpegPcmAvi", "mjpeg.avi", 400, 300, "15", "format=yuvj420p", {"-c:v", "mjpeg", "-q:v", "4"}, 44100, 2,
     {"-c:a", "pcm_s16le"}, {}, false, 0, "fit", 0, 0, 256, 192, 15},
    // Frames 10 to 20 missing, then every other one: times with holes.
    {"VariableRate", "vfr.mkv", 320, 240, "30", "select='lt(n,10)+gt(n,20)*(lt(n,36)+not(mod(n,2)))'", kH264,
     48000, 2, kAac, {"-vsync", "vfr"}, false, 0, "fit", 0, 0, 256, 192, 0},
    {"Ntsc2997", "ntsc.mp4", 320, 240, "30000/1001", "", kH264, 48000, 2, kAac, {}, false, 0, "fit",
     0, 0, 256, 192, 24},
    {"Anamorphic", "anamorphic.mkv", 352, 288, "25", "setsar=16/11", kH264, 48000, 2, kAac, {}, false, 0,
     "fit", 0, 24, 256, 144, 24},
    {"RotatedPhoneClip", "phone.mp4", 320, 240, "30", "", kH264, 48000, 2, kAac, {}, true, 0, "fit",
     56, 0, 144, 192, 24},
    {"NoAudio", "silent.mp4", 320, 240, "24", "", kH264, 0, 0, {}, {}, false, 0, "fit", 0, 0, 256, 192, 24},
    {"Surround48k", "surround.mkv", 320, 240, "24", "", kH264, 48000, 6, {"-c:a", "flac"}, {}, false, 0,
     "fit", 0, 0, 256, 192, 24},
    {"AudioHalfASecondLate", "late.mkv", 320, 240, "24", "", kH264, 48000, 2, kAac, {}, false, 0.5, "fit",
     0, 0, 256, 192, 24},
    // Both start with the first picture: the sound before it is left out.
    {"VideoStartsLate", "late-video.mkv", 320, 240, "24", "", kH264, 48000, 2, kAac, {}, false, 0, "fit",
     0, 0, 256, 192, 24, 0.3},
    {"BPicturesAtHighQuality", "b.mp4", 320, 240, "24", "", kH264, 48000, 2, kAac, {}, false, 0, "fit",
     0, 0, 256, 192, 24, 0, 2, "high"},
    {"CroppedWide", "wide.mp4", 640, 360, "24", "", kH264, 48000, 2, kAac, {}, false, 0, "crop",
     0, 0, 256, 192, 24},
    // Square pixels in the stream, 16:9 in the container: the container's wins.
    {"ContainerAspect", "remuxed.mkv", 320, 240, "24", "", kH264, 48000, 2, kAac, {}, false, 0, "fit",
     0, 24, 256, 144, 24, 0, 0, "normal", "16:9"},
};

void PrintTo(const TSource& source, std::ostream* out) { *out << source.file; }

class EncodeTest : public dpg::testing::FfmpegTest, public ::testing::WithParamInterface<TSource> {
 protected:

  std::string Make(const TSource& source) {
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y"};
    if (source.video_delay > 0) args.insert(args.end(), {"-itsoffset", std::to_string(source.video_delay)});
    args.insert(args.end(), {"-f", "lavfi", "-i", Pattern(source)});
    if (source.audio_rate != 0) {
      if (source.audio_delay > 0) args.insert(args.end(), {"-itsoffset", std::to_string(source.audio_delay)});
      const double length = 2 - source.audio_delay;
      args.insert(args.end(), {"-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=" + std::to_string(source.audio_rate) +
                                   ":duration=" + std::to_string(length),
                               "-ac", std::to_string(source.audio_channels)});
    }
    args.insert(args.end(), source.video_codec.begin(), source.video_codec.end());
    args.insert(args.end(), source.audio_codec.begin(), source.audio_codec.end());
    args.insert(args.end(), source.extra.begin(), source.extra.end());
    const std::string path = Path(source.file);
    const bool copied = source.stored_on_side || source.container_aspect != nullptr;
    args.push_back(copied ? Path("unturned.mp4") : path);
    auto run = RunProgram(ffmpeg_, args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    if (source.container_aspect != nullptr) {
      run = RunProgram(ffmpeg_, {"-loglevel", "error", "-i", Path("unturned.mp4"), "-c", "copy", "-aspect",
                                 source.container_aspect, path});
      EXPECT_EQ(run.exit_code, 0) << run.err;
    }
    if (source.stored_on_side) {
      // A phone's rotation tag (the ffmpeg program keeps it only on a copy).
      run = RunProgram(ffmpeg_, {"-loglevel", "error", "-i", Path("unturned.mp4"), "-c", "copy",
                                 "-metadata:s:v:0", "rotate=90", path});
      EXPECT_EQ(run.exit_code, 0) << run.err;
    }
    return path;
  }

  // The colour at the left of the first picture as the ffmpeg program shows
  // it, turned by the file's rotation: which way a tag turns the picture is
  // its players' convention, not ours to choose.
  TColour ShownLeftColour(const std::string& path, int shown_width, int shown_height) {
    const auto run = RunProgram(ffmpeg_, {"-loglevel", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                                          "-pix_fmt", "rgb24", Path("shown.rgb")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::uint8_t> rgb = ReadAll(Path("shown.rgb"));
    EXPECT_EQ(rgb.size(), std::size_t(shown_width) * shown_height * 3) << "not turned";
    if (rgb.size() != std::size_t(shown_width) * shown_height * 3) return TColour::Other;
    const std::uint8_t* pixel = &rgb[(std::size_t(shown_height / 2) * shown_width + shown_width / 4) * 3];
    return pixel[0] > 200 ? TColour::Red : pixel[2] > 200 ? TColour::Blue : TColour::Other;
  }

};

TEST_P(EncodeTest, MakesStreamsForTheScreenInSync) {
  const TSource& source = GetParam();
  const std::string input = Make(source);
  TEncodeOptions options;
  options.aspect = source.aspect;
  options.bframes = source.bframes;
  options.quality = source.quality;
  options.thumbnail_at = 0.75;
  double last_fraction = -1;
  const TColour first_left =
      source.stored_on_side ? ShownLeftColour(input, source.height, source.width) : TColour::Red;
  const TColour first_right = first_left == TColour::Red ? TColour::Blue : TColour::Red;
  const TEncodeResult result = EncodeToStreams(input, options, Path("out.m1v"), Path("out.mp2"),
                                               [&](double fraction, double, double) { last_fraction = fraction; });
  EXPECT_EQ(last_fraction, 1.0);
  EXPECT_TRUE(result.warnings.empty()) << result.warnings.front();
  if (source.fps != 0) {
    EXPECT_DOUBLE_EQ(result.fps, source.fps);
  }
  EXPECT_NEAR(result.pictures / result.fps, 2.0, 1.5 / result.fps) << result.pictures << " pictures";

  // The video: 256x192 with a sequence header before every closed GOP, and
  // as many pictures as counted.
  const std::vector<std::uint8_t> video = ReadAll(Path("out.m1v"));
  ASSERT_GT(video.size(), 12u);
  const auto header = mpeg::ParseSequenceHeader(video.data());
  ASSERT_TRUE(header);
  EXPECT_EQ(header->width, 256);
  EXPECT_EQ(header->height, 192);
  if (source.fps != 0) {
    EXPECT_NEAR(mpeg::FrameRate(header->frame_rate_code), source.fps, 0.01);
  }
  std::int64_t pictures = 0;
  std::vector<int> gop_lengths;
  int last_code = -1;
  mpeg::TStartCodeScanner scanner;
  scanner.Feed(video.data(), video.size(), [&](std::uint64_t position, std::uint8_t code) {
    if (code == 0xB8) {
      gop_lengths.push_back(0);
      EXPECT_EQ(last_code, mpeg::kSequenceHeaderCode) << "GOP at byte " << position;
      EXPECT_TRUE(video[position + 7] & 0x40) << "open GOP at byte " << position;
    }
    if (code == mpeg::kPictureStartCode && !gop_lengths.empty()) ++pictures, ++gop_lengths.back();
    if (code == mpeg::kPictureStartCode || code == mpeg::kSequenceHeaderCode || code == 0xB8) last_code = code;
  });
  EXPECT_EQ(pictures, result.pictures);
  // GOPs of 12 pictures (fewer at the end).
  std::vector<int> expected_lengths(std::size_t(result.pictures / 12), 12);
  if (result.pictures % 12) expected_lengths.push_back(int(result.pictures % 12));
  EXPECT_EQ(gop_lengths, expected_lengths);

  // The audio: Layer II frames that chain to the end, as long as the video
  // within one frame.
  const std::vector<std::uint8_t> audio = ReadAll(Path("out.mp2"));
  std::int64_t frames = 0;
  for (std::size_t at = 0; at + 4 <= audio.size(); ++frames) {
    const auto frame = mpeg::ParseLayer2Frame(&audio[at]);
    ASSERT_TRUE(frame) << "no frame at byte " << at;
    ASSERT_EQ(frame->sample_rate, 32000);
    at += frame->length;
  }
  EXPECT_EQ(frames, result.audio_frames);
  EXPECT_NEAR(frames * 1152.0 / 32000, result.pictures / result.fps, 1152.0 / 32000);

  // The pictures: black outside the picture's place, the pattern inside,
  // turned over at 1 s.
  const int left = source.x + source.width_shown / 4, right = source.x + 3 * source.width_shown / 4;
  const int middle = source.y + source.height_shown / 2;
  int index = 0;
  DecodeFile(Path("out.m1v"), [&](const AVFrame& picture) {
    const double time = index++ / result.fps;
    if (source.y > 0) {
      EXPECT_EQ(ColourAt(picture, 128, source.y / 2), TColour::Black) << "picture " << index;
      EXPECT_EQ(ColourAt(picture, 128, 191 - source.y / 2), TColour::Black) << "picture " << index;
    }
    if (source.x > 0) {
      EXPECT_EQ(ColourAt(picture, source.x / 2, 96), TColour::Black) << "picture " << index;
      EXPECT_EQ(ColourAt(picture, 255 - source.x / 2, 96), TColour::Black) << "picture " << index;
    }
    if (std::fabs(time - 1.0) < 1.5 / result.fps) return;  // the turn
    const bool turned = time > 1.0;
    EXPECT_EQ(ColourAt(picture, left, middle), turned ? first_right : first_left) << "picture " << index;
    EXPECT_EQ(ColourAt(picture, right, middle), turned ? first_left : first_right) << "picture " << index;
  });
  EXPECT_EQ(index, result.pictures);

  // The thumbnail, from 1.5 s.
  ASSERT_EQ(result.thumbnail_rgb.size(), 256u * 192 * 3);
  EXPECT_EQ(RgbColourAt(result.thumbnail_rgb, left, middle), first_right);
  if (source.y > 0) {
    EXPECT_EQ(RgbColourAt(result.thumbnail_rgb, 128, source.y / 2), TColour::Black);
  }

  // The sound starts where the source's does (the video's start is 0),
  // and is stereo unless told.
  int channels = 0;
  std::int64_t sample = 0, onset = -1;
  DecodeFile(Path("out.mp2"), [&](const AVFrame& frame) {
    channels = frame.ch_layout.nb_channels;
    for (int k = 0; k < frame.nb_samples && onset < 0; ++k) {
      const float value = frame.format == AV_SAMPLE_FMT_FLTP ? reinterpret_cast<const float*>(frame.data[0])[k]
                                                             : reinterpret_cast<const std::int16_t*>(frame.data[0])[k] / 32768.0f;
      if (std::fabs(value) > 0.05f) onset = sample + k;
    }
    sample += frame.nb_samples;
  });
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(result.source_has_audio, source.audio_rate != 0);
  if (source.audio_rate == 0)
    EXPECT_EQ(onset, -1) << "sound in the silence";
  else
    EXPECT_NEAR(onset / 32000.0, source.audio_delay, 0.03);
}

INSTANTIATE_TEST_SUITE_P(Sources, EncodeTest, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ failures

class EncodeFailureTest : public dpg::testing::FfmpegTest {};

TEST_F(EncodeFailureTest, NamesTheFileAndWhatIsWrong) {
  {
    std::ofstream(Path("notes.mp4")) << "These are notes, not a video.\n";
  }
  auto run = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=320x240:r=24:d=2",
                                  "-c:v", "libx264", "-preset", "ultrafast", Path("whole.mp4")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::uint8_t> whole = ReadAll(Path("whole.mp4"));
  std::ofstream(Path("truncated.mp4"), std::ios::binary)
      .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size() / 2));
  run = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "sine=d=1", Path("sound.mka")});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  const struct {
    const char* file;
    const char* says;
  } rows[] = {
      {"notes.mp4", "Invalid data"},
      {"truncated.mp4", "Invalid data"},  // its index is at the end
      {"sound.mka", "no video stream"},
      {"missing.mp4", "No such file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    try {
      EncodeToStreams(Path(row.file), {}, Path("out.m1v"), Path("out.mp2"));
      ADD_FAILURE() << "no error";
    } catch (const Exception& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("\"" + Path(row.file) + "\""), std::string::npos) << message;
      EXPECT_NE(message.find(row.says), std::string::npos) << message;
    }
  }
}

// A file cut short whose index comes first (a download that stopped)
// decodes to its cut without an error: a warning says so, with both times.
TEST_F(EncodeFailureTest, WarnsWhenTheInputEndsBeforeItsLength) {
  const auto run = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=320x240:r=24:d=4",
                                        "-c:v", "libx264", "-preset", "ultrafast", "-movflags", "+faststart",
                                        Path("whole.mp4")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  TEncodeResult result = EncodeToStreams(Path("whole.mp4"), {}, Path("out.m1v"), Path("out.mp2"));
  EXPECT_EQ(result.warnings, std::vector<std::string>{});

  const std::vector<std::uint8_t> whole = ReadAll(Path("whole.mp4"));
  std::ofstream(Path("cut.mp4"), std::ios::binary)
      .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size() / 2));
  result = EncodeToStreams(Path("cut.mp4"), {}, Path("out.m1v"), Path("out.mp2"));
  EXPECT_LT(result.duration_seconds, 3);
  ASSERT_FALSE(result.warnings.empty());
  EXPECT_NE(result.warnings.back().find("of its stated 0:04.00"), std::string::npos) << result.warnings.back();
}

// Sound that starts an hour after a clip of two seconds: none of it falls
// within the pictures, and the hour's silence before it is counted, not
// buffered (460 MB).
TEST_F(EncodeFailureTest, TakesSoundThatStartsLongAfterThePicturesAsSilence) {
  const auto run = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=320x240:r=24:d=2",
                                        "-itsoffset", "3600", "-f", "lavfi", "-i", "sine=d=1", "-c:v", "mjpeg",
                                        "-c:a", "pcm_s16le", Path("late.mkv")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const TEncodeResult result = EncodeToStreams(Path("late.mkv"), {}, Path("out.m1v"), Path("out.mp2"));
  EXPECT_EQ(result.pictures, 48);
  EXPECT_EQ(result.audio_frames, (2 * 32000 + 1152 / 2) / 1152);  // frames of 1152 samples
  EXPECT_EQ(result.warnings, std::vector<std::string>{});  // the video's own length is 2 s
}

// An MJPEG clip of 48 pictures with the pictures from `first` on (count
// of them) overwritten.
void MakeGarbledClip(const std::string& ffmpeg, const std::string& path, int first, int count) {
  const auto run = RunProgram(ffmpeg, {"-loglevel", "error", "-f", "lavfi", "-i",
                                       "color=c=red:s=320x240:r=24:d=2,format=yuvj420p", "-c:v", "mjpeg", path});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::uint8_t> clip = ReadAll(path);
  // Each picture's chunk: "00dc", its size, the picture.  The tag comes once
  // before, in the header.
  const std::uint8_t tag[] = {'0', '0', 'd', 'c'};
  auto at = std::search(clip.begin(), clip.end(), std::begin(tag), std::end(tag));
  for (int picture = 0; picture < first + count; ++picture) {
    at = std::search(at + 1, clip.end(), std::begin(tag), std::end(tag));
    ASSERT_LT(at + 8, clip.end());
    if (picture < first) continue;
    const std::uint32_t size = at[4] | at[5] << 8 | at[6] << 16 | std::uint32_t(at[7]) << 24;
    std::fill_n(at + 8, size, 0x55);
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(clip.data()), static_cast<std::streamsize>(clip.size()));
}

// A garbled picture is skipped with its time; the rest is kept.
TEST_F(EncodeFailureTest, SkipsADamagedPictureAndSaysWhen) {
  MakeGarbledClip(ffmpeg_, Path("clip.avi"), 23, 1);
  const TEncodeResult result = EncodeToStreams(Path("clip.avi"), {}, Path("out.m1v"), Path("out.mp2"));
  EXPECT_EQ(result.pictures, 48);
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_NE(result.warnings[0].find("video data at 0:00.96"), std::string::npos) << result.warnings[0];

  MakeGarbledClip(ffmpeg_, Path("ruined.avi"), 0, 48);
  try {
    EncodeToStreams(Path("ruined.avi"), {}, Path("out.m1v"), Path("out.mp2"));
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    EXPECT_NE(std::string(error.what()).find("No picture could be decoded. Damaged video data at 0:00.00: Invalid data"),
              std::string::npos) << error.what();
  }
}

// ------------------------------------------------------------ timestamps

// The marks in the output: where pictures turn white in the middle, and
// where a tone starts after half a second of silence, in seconds.
struct TMarks {
  std::vector<double> flashes, tones;
};

TMarks FindMarks(const std::string& video, const std::string& audio, double fps) {
  TMarks marks;
  int index = 0;
  bool was_white = false;
  DecodeFile(video, [&](const AVFrame& picture) {
    const bool white = picture.data[0][96 * picture.linesize[0] + 128] > 128;
    if (white && !was_white) marks.flashes.push_back(index / fps);
    was_white = white;
    ++index;
  });
  std::int64_t sample = 0, quiet = 1 << 30;
  DecodeFile(audio, [&](const AVFrame& frame) {
    for (int k = 0; k < frame.nb_samples; ++k, ++sample) {
      const float value = frame.format == AV_SAMPLE_FMT_FLTP ? reinterpret_cast<const float*>(frame.data[0])[k]
                                                             : reinterpret_cast<const std::int16_t*>(frame.data[0])[k] / 32768.0f;
      if (std::fabs(value) < 0.1f) {
        ++quiet;
        continue;
      }
      if (quiet > 16000) marks.tones.push_back(sample / 32000.0);
      quiet = 0;
    }
  });
  return marks;
}

void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, double within, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], within) << what << " " << k;
}

class TimestampTest : public dpg::testing::FfmpegTest {
 protected:
  void Ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"-hide_banner", "-loglevel", "error", "-y"});
    const auto run = RunProgram(ffmpeg_, args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  void Join(const std::vector<std::string>& parts, const std::string& whole) {
    std::ofstream out(Path(whole), std::ios::binary);
    for (const std::string& part : parts) {
      const std::vector<std::uint8_t> bytes = ReadAll(Path(part));
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
};

// A 3 s clip with a white picture at 1 s and a tone from 1 s: a raw H.264
// stream (no timestamps), a raw HEVC stream that states no frame rate
// either (placed at a guessed one, with a warning), a transport stream joined to itself (the
// timestamps go back to its start) and joined to a copy a minute later (a
// gap ahead).  Every part is kept, each mark where it belongs, the tones
// with their pictures, and a break is named.
TEST_F(TimestampTest, PlacesFramesWithoutTimesOrAcrossBreaks) {
  const std::string picture =
      "color=c=black:s=160x120:r=25:d=3,format=yuv420p,drawbox=c=white:t=fill:enable='eq(n,25)'";
  const std::string tone = "aevalsrc='0.5*sin(2*PI*1000*t)*between(t,1,1.2)':s=48000:d=3";
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0"};
  std::vector<std::string> args = {"-f", "lavfi", "-i", picture};
  args.insert(args.end(), h264.begin(), h264.end());
  args.insert(args.end(), {"-f", "h264", Path("raw.h264")});
  Ffmpeg(args);
  Ffmpeg({"-f", "lavfi", "-i", picture, "-c:v", "libx265", "-x265-params", "vui-timing-info=0:log-level=error",
          "-f", "hevc", Path("rateless.hevc")});
  args = {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", tone, "-c:a", "mp2"};
  args.insert(args.end(), h264.begin(), h264.end());
  args.push_back(Path("clip.ts"));
  Ffmpeg(args);
  Ffmpeg({"-i", Path("clip.ts"), "-c", "copy", "-output_ts_offset", "60", Path("later.ts")});
  Join({"clip.ts", "clip.ts"}, "reset.ts");
  Join({"clip.ts", "later.ts"}, "gap.ts");

  const struct {
    const char* file;
    std::int64_t pictures;
    std::vector<double> marks;  // of both kinds, in seconds
    const char* warning;        // "": none
    bool at_the_join = true;    // the warning names the time where the parts meet
  } rows[] = {
      {"raw.h264", 72, {1}, ""},
      {"rateless.hevc", 72, {1},
       "The video has no timestamps and states no frame rate: its pictures are placed at 25 a second, a guess.",
       false},
      {"reset.ts", 144, {1, 4}, "The timestamps go back by 0:03."},
      {"gap.ts", 144, {1, 4}, "The timestamps jump ahead by 0:57."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const TEncodeResult result = EncodeToStreams(Path(row.file), {}, Path("out.m1v"), Path("out.mp2"));
    EXPECT_NEAR(result.pictures, row.pictures, 1);
    EXPECT_NEAR(result.audio_frames * 1152.0 / 32000, result.pictures / result.fps, 1152.0 / 32000);
    if (*row.warning == 0) {
      EXPECT_EQ(result.warnings, std::vector<std::string>{});
    } else {
      ASSERT_EQ(result.warnings.size(), 1u);
      EXPECT_EQ(result.warnings[0].rfind(row.warning, 0), 0u) << result.warnings[0];
      const bool at_three_seconds = result.warnings[0].find("at 0:02.9") != std::string::npos ||
                                    result.warnings[0].find("at 0:03.0") != std::string::npos;
      EXPECT_TRUE(at_three_seconds || !row.at_the_join) << result.warnings[0];
    }
    const TMarks marks = FindMarks(Path("out.m1v"), Path("out.mp2"), result.fps);
    ExpectNear(marks.flashes, row.marks, 1 / result.fps, "white picture");
    if (result.source_has_audio) ExpectNear(marks.tones, row.marks, 1 / result.fps, "tone");
  }
}

// Pictures missing for a while under sound that carries on: no break, but
// a still picture (H.264: the decoder gives its pictures late).  Past 30 s without a picture the sound is not read (a
// warning names the stretch); the pictures after the hole keep their place.
TEST_F(TimestampTest, KeepsAHoleInThePicturesUnderSound) {
  const struct {
    int last_frame_before, first_frame_after;  // at 25 a second
    const char* warning;                       // "": none
  } rows[] = {
      {24, 226, ""},
      {24, 1126, "No picture came from 0:00.9"},
  };
  for (const auto& row : rows) {
    const int seconds = row.first_frame_after / 25 + 2;
    SCOPED_TRACE(seconds);
    Ffmpeg({"-f", "lavfi", "-i",
            "testsrc=s=160x120:r=25:d=" + std::to_string(seconds) + ",select='lte(n," +
                std::to_string(row.last_frame_before) + ")+gte(n," + std::to_string(row.first_frame_after) + ")'",
            "-f", "lavfi", "-i", "sine=d=" + std::to_string(seconds), "-vsync", "vfr", "-c:v", "libx264", "-preset",
            "ultrafast", "-c:a", "aac", Path("hole.mkv")});
    const TEncodeResult result = EncodeToStreams(Path("hole.mkv"), {}, Path("out.m1v"), Path("out.mp2"));
    EXPECT_NEAR(result.pictures, seconds * 24, 1);
    EXPECT_NEAR(result.audio_frames * 1152.0 / 32000, result.pictures / result.fps, 1152.0 / 32000);
    if (*row.warning == 0) {
      EXPECT_EQ(result.warnings, std::vector<std::string>{});
    } else {
      ASSERT_EQ(result.warnings.size(), 1u);
      EXPECT_EQ(result.warnings[0].rfind(row.warning, 0), 0u) << result.warnings[0];
    }
  }
}

// A frame-threaded decoder (VP8 here) that fails on the last frame but one
// gives that error as it takes the end of the stream; the last frame, a
// white picture, is still drained from it and shown.
TEST_F(TimestampTest, DrainsTheDecoderPastAnErrorAtTheEnd) {
  Ffmpeg({"-f", "lavfi", "-i",
          "color=c=black:s=160x120:r=25:d=2,format=yuv420p,drawbox=c=white:t=fill:enable='eq(n,49)'", "-c:v",
          "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-g", "1000", "-f", "ivf", Path("flash.ivf")});
  std::vector<std::uint8_t> ivf = ReadAll(Path("flash.ivf"));
  // A 32-byte file header, then each frame: 12 bytes, its size first, and its data.
  std::vector<std::size_t> frames, sizes;
  for (std::size_t at = 32; at + 12 <= ivf.size(); at += 12 + sizes.back()) {
    frames.push_back(at + 12);
    sizes.push_back(ivf[at] | ivf[at + 1] << 8 | ivf[at + 2] << 16 | std::size_t{ivf[at + 3]} << 24);
  }
  ASSERT_EQ(frames.size(), 50u);
  ASSERT_GE(sizes[48], 6u);
  // The last frame but one claims to be a key frame, without a key frame's start code.
  std::uint8_t* damaged = &ivf[frames[48]];
  damaged[0] &= 0xFE;
  damaged[3] = damaged[4] = damaged[5] = 0;
  std::ofstream(Path("damaged.ivf"), std::ios::binary)
      .write(reinterpret_cast<const char*>(ivf.data()), static_cast<std::streamsize>(ivf.size()));

  const TEncodeResult result = EncodeToStreams(Path("damaged.ivf"), {}, Path("out.m1v"), Path("out.mp2"));
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(result.warnings[0].rfind("Damaged video data at 0:01.9", 0), 0u) << result.warnings[0];
  ExpectNear(FindMarks(Path("out.m1v"), Path("out.mp2"), result.fps).flashes, {1.96}, 1 / result.fps,
             "white picture");
}

TEST_F(EncodeFailureTest, RefusesOptionsItCannotHonour) {
  TEncodeOptions options;
  options.audio_rate = 16000;
  EXPECT_THROW(EncodeToStreams(Path("any.mp4"), options, Path("out.m1v"), Path("out.mp2")), Exception);
  options = {};
  options.aspect = "zoom";
  EXPECT_THROW(EncodeToStreams(Path("any.mp4"), options, Path("out.m1v"), Path("out.mp2")), Exception);
}

// Times past what the clock of microseconds holds (they ran for ever or
// made one picture) and sound bitrates that Layer II does not take in the
// channel mode (written, or refused by the codec with "Invalid argument")
// are refused before the input is opened.
TEST_F(EncodeFailureTest, RefusesTimesAndSoundRatesOutOfTheirRange) {
  const struct {
    const char* name;
    std::function<void(TEncodeOptions&)> change;
    const char* says;
  } rows[] = {
      {"start", [](TEncodeOptions& o) { o.start = 9223372036855; }, "The start must be 0 to 2300000000000 seconds"},
      {"duration", [](TEncodeOptions& o) { o.duration = 9999999999999999999.0; },
       "The duration must be above 0 and at most 2300000000000 seconds"},
      {"no duration", [](TEncodeOptions& o) { o.duration = 0; }, "The duration must be above 0"},
      {"32 stereo", [](TEncodeOptions& o) { o.audio_kbps = 32; },
       "32 kbit/s is no MPEG audio Layer II rate for stereo at 32000 Hz: it takes 64, 96, 112, 128, 160, 192, "
       "224, 256, 320, 384 kbit/s."},
      {"384 mono",
       [](TEncodeOptions& o) {
         o.audio_kbps = 384;
         o.mono = true;
       },
       "for mono at 32000 Hz: it takes 32, 48, 56, 64, 80, 96, 112, 128, 160, 192 kbit/s."},
      {"100", [](TEncodeOptions& o) { o.audio_kbps = 100; }, "100 kbit/s is no MPEG audio Layer II rate"},
      {"192 at 24000",
       [](TEncodeOptions& o) {
         o.audio_kbps = 192;
         o.audio_rate = 24000;
       },
       "at 24000 Hz: it takes 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 kbit/s."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TEncodeOptions options;
    row.change(options);
    try {
      EncodeToStreams(Path("none.mp4"), options, Path("out.m1v"), Path("out.mp2"));
      ADD_FAILURE() << "no error";
    } catch (const Exception& error) {
      EXPECT_NE(std::string(error.what()).find(row.says), std::string::npos) << error.what();
    }
  }
}

// A start that the clock holds but past the video's end is refused as any
// start after the end, without reading further.
TEST_F(EncodeFailureTest, RefusesAStartFarPastTheEnd) {
  const auto run = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=160x120:r=24:d=1",
                                        "-c:v", "mjpeg", Path("short.avi")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  TEncodeOptions options;
  options.start = 2e12;
  try {
    EncodeToStreams(Path("short.avi"), options, Path("out.m1v"), Path("out.mp2"));
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    EXPECT_NE(std::string(error.what()).find("before the start asked for"), std::string::npos) << error.what();
  }
}

// A mono source at a bitrate that Layer II takes only for two channels is
// written as two channels at that rate; at a rate for one, as one.
TEST_F(EncodeFailureTest, AMonoSourceTakesTwoChannelsOnlyForATwoChannelRate) {
  const auto run = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=160x120:r=24:d=1",
                                        "-f", "lavfi", "-i", "sine=sample_rate=32000:d=1", "-c:v", "mjpeg",
                                        "-c:a", "pcm_s16le", "-ac", "1", Path("mono.avi")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const auto& [kbps, channels] : {std::pair{256, 2}, std::pair{192, 1}, std::pair{32, 1}}) {
    SCOPED_TRACE(kbps);
    TEncodeOptions options;
    options.audio_kbps = kbps;
    options.mono = kbps == 32;
    const TEncodeResult result = EncodeToStreams(Path("mono.avi"), options, Path("out.m1v"), Path("out.mp2"));
    EXPECT_EQ(result.channels, channels);
    const std::vector<std::uint8_t> audio = ReadAll(Path("out.mp2"));
    ASSERT_GE(audio.size(), 4u);
    const auto frame = mpeg::ParseLayer2Frame(audio.data());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->bitrate, kbps);
    EXPECT_EQ(frame->single_channel, channels == 1);
  }
}

// ------------------------------------------------------------ rate control

// Sources whose every picture costs bits (motion, detail, grain), so that
// the rate control, not the content, sets the size.
struct TBusySource {
  const char* file;
  std::vector<std::string> args;  // the ffmpeg program's, before the output
};

const TBusySource kBusySources[] = {
    {"mosaic.mkv",
     {"-f", "lavfi", "-i",
      "testsrc2=s=640x360:r=30,split=4[a][b][c][d];[b]hflip[b2];[c]vflip,hue=h=90[c2];[d]negate[d2];"
      "[a][b2][c2][d2]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0,noise=alls=10:allf=t+u,format=yuv420p",
      "-t", "3", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "18"}},
    {"anamorphic.mpg",
     {"-f", "lavfi", "-i",
      "mandelbrot=s=960x540:r=25,crop=853:480:x='20*t':y='10*t',scale=720:480,setsar=32/27,"
      "noise=alls=8:allf=t+u,format=yuv420p",
      "-t", "3", "-c:v", "mpeg2video", "-q:v", "2"}},
    {"pan.mp4",
     {"-f", "lavfi", "-i",
      "mandelbrot=s=960x540:r=25,crop=640:360:x='40*t':y='15*t',noise=alls=12:allf=t+u,format=yuv420p", "-t",
      "3", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "3", "-crf", "18"}},
};

void PrintTo(const TBusySource& source, std::ostream* out) { *out << source.file; }

class RateControlTest : public dpg::testing::FfmpegTest, public ::testing::WithParamInterface<TBusySource> {
 protected:
  std::string Make(const TBusySource& source) {
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y"};
    args.insert(args.end(), source.args.begin(), source.args.end());
    args.push_back(Path(source.file));
    const auto run = RunProgram(ffmpeg_, args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return Path(source.file);
  }

  double RealKbps(const TEncodeResult& result) const {
    return ReadAll(Path("out.m1v")).size() * 8.0 / result.duration_seconds / 1000;
  }
};

// Two passes land on the asked-for rate (one pass runs well over it on
// such sources); a size for the video is met without being overshot.
TEST_P(RateControlTest, TwoPassesHitTheRate) {
  const std::string input = Make(GetParam());
  TEncodeOptions options;
  options.passes = 2;
  const TEncodeResult result = EncodeToStreams(input, options, Path("out.m1v"), Path("out.mp2"));
  EXPECT_NEAR(RealKbps(result), 256, 256 * 0.03);

  const std::int64_t budget = 90000;
  std::int64_t audio_seen = 0;
  options.video_bytes = [&](const TEncodeResult& first, std::int64_t audio_bytes) {
    audio_seen = audio_bytes;
    EXPECT_EQ(first.pictures, 72);
    return budget;
  };
  EncodeToStreams(input, options, Path("out.m1v"), Path("out.mp2"));
  EXPECT_EQ(audio_seen, std::int64_t(ReadAll(Path("out.mp2")).size()));
  const auto video_bytes = std::int64_t(ReadAll(Path("out.m1v")).size());
  EXPECT_LE(video_bytes, budget);
  EXPECT_GE(video_bytes, budget * 0.95);
}

INSTANTIATE_TEST_SUITE_P(Sources, RateControlTest, ::testing::ValuesIn(kBusySources),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

// What the second pass reached against what was asked: a warning with
// both when it is more than 3 % off, or over the size's budget at all.
TEST(TwoPassOutcome, WarnsWithTheAskedAndTheReachedRate) {
  const struct {
    const char* name;
    TPassOutcome outcome;
    std::vector<std::string> says;  // none: no warning
  } rows[] = {
      {"near", {256000, 262000, 0, 0, false, false, 24}, {}},
      {"simple pictures", {2000000, 954000, 0, 0, false, false, 24},
       {"954 kbit/s where 2000 kbit/s was asked", "fewer bits"}},
      {"above", {256000, 300000, 0, 0, false, false, 24}, {"300 kbit/s where 256 kbit/s was asked"}},
      {"raised", {16000, 41000, 0, 0, true, false, 24},
       {"needs more than 16 kbit/s even at its coarsest quantiser; it was encoded at 41 kbit/s."}},
      {"over the size", {256000, 258000, 90500, 90000, false, false, 24},
       {"came out at 90500 bytes, above the 90000", "500 bytes larger than asked"}},
      {"size met", {256000, 255000, 89000, 90000, false, false, 24}, {}},
      {"buffer's limit", {9000000, 7800000, 2925000, 3375000, false, true, 24},
       {"7800 kbit/s where 9000 kbit/s was asked (the rate that fills the size)", "holds the rate to 7864 kbit/s"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string warning = MissedTarget(row.outcome);
    EXPECT_EQ(warning.empty(), row.says.empty()) << warning;
    for (const std::string& part : row.says) EXPECT_NE(warning.find(part), std::string::npos) << warning;
  }
}

// End to end: a still picture can't take 2000 kbit/s; the warning quotes
// that and the stream's real rate.
TEST_F(EncodeFailureTest, TwoPassesSayWhenTheRateIsMissed) {
  const auto run = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "color=c=gray:s=320x240:r=24:d=2",
                                        "-c:v", "mjpeg", Path("still.avi")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  TEncodeOptions options;
  options.passes = 2;
  options.video_kbps = 2000;
  const TEncodeResult result = EncodeToStreams(Path("still.avi"), options, Path("out.m1v"), Path("out.mp2"));
  ASSERT_FALSE(result.warnings.empty());
  const std::string& warning = result.warnings.front();
  const long real_kbps = std::lround(ReadAll(Path("out.m1v")).size() * 8.0 / result.duration_seconds / 1000);
  EXPECT_NE(warning.find("The video came out at " + std::to_string(real_kbps) +
                         " kbit/s where 2000 kbit/s was asked: its pictures need fewer bits"),
            std::string::npos)
      << warning;
}

// ------------------------------------------------------------ the same bytes

// One input and one set of options make the same streams on every run,
// whatever the threads (four slices here, on any machine).
TEST_F(EncodeFailureTest, EachRunMakesTheSameBytes) {
  const auto run = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=2",
                                        "-f", "lavfi", "-i", "sine=sample_rate=48000:d=2", "-c:v", "libx264",
                                        "-preset", "ultrafast", "-bf", "3", "-c:a", "aac", Path("moving.mp4")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const char* quality : {"fast", "normal", "high"}) {
    for (int passes : {1, 2}) {
      SCOPED_TRACE(std::string(quality) + ", passes " + std::to_string(passes));
      TEncodeOptions options;
      options.quality = quality;
      options.passes = passes;
      options.threads = 4;
      std::vector<std::uint8_t> first_video, first_audio;
      for (int k = 0; k < 3; ++k) {
        EncodeToStreams(Path("moving.mp4"), options, Path("out.m1v"), Path("out.mp2"));
        if (k == 0) {
          first_video = ReadAll(Path("out.m1v"));
          first_audio = ReadAll(Path("out.mp2"));
          continue;
        }
        EXPECT_TRUE(ReadAll(Path("out.m1v")) == first_video) << "run " << k + 1 << ": other video bytes";
        EXPECT_TRUE(ReadAll(Path("out.mp2")) == first_audio) << "run " << k + 1 << ": other audio bytes";
      }
    }
  }
}

// ------------------------------------------------------------ a part

// The first sound louder than a whisper in a Layer II stream, in seconds.
double SoundOnset(const std::string& path) {
  std::int64_t sample = 0, onset = -1;
  int rate = 1;
  DecodeFile(path, [&](const AVFrame& frame) {
    rate = frame.sample_rate;
    for (int k = 0; k < frame.nb_samples && onset < 0; ++k) {
      const float value = frame.format == AV_SAMPLE_FMT_FLTP ? reinterpret_cast<const float*>(frame.data[0])[k]
                                                             : reinterpret_cast<const std::int16_t*>(frame.data[0])[k] / 32768.0f;
      if (std::fabs(value) > 0.05f) onset = sample + k;
    }
    sample += frame.nb_samples;
  });
  return onset < 0 ? -1 : double(onset) / rate;
}

struct TPartRow {
  const char* name;
  std::optional<double> start, duration;
  int pictures;        // expected, at 24 a second
  double event_at;     // where the picture turns and the tone starts, in the output
};

void PrintTo(const TPartRow& row, std::ostream* out) { *out << row.name; }

class PartTest : public dpg::testing::FfmpegTest, public ::testing::WithParamInterface<TPartRow> {};

// A source of 3 s at 25 a second with key frames at 0 and 2 s; at 1.5 s
// its left half turns blue and a tone starts.  A cut inside the first GOP
// keeps picture and sound together.
TEST_P(PartTest, KeepsPictureAndSoundTogether) {
  const TPartRow& row = GetParam();
  const auto run = RunProgram(
      ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i",
                "color=c=red:s=320x240:r=25:d=3,format=yuv420p,drawbox=x=0:y=0:w=iw/2:h=ih:c=blue:t=fill:enable='gte(t,1.5)'",
                "-f", "lavfi", "-i", "aevalsrc='if(gte(t,1.5),0.5*sin(2*PI*440*t),0)':s=48000:d=3", "-c:v", "libx264",
                "-preset", "ultrafast", "-g", "50", "-c:a", "aac", Path("clip.mp4")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  TEncodeOptions options;
  options.start = row.start;
  options.duration = row.duration;
  const TEncodeResult result = EncodeToStreams(Path("clip.mp4"), options, Path("out.m1v"), Path("out.mp2"));
  EXPECT_NEAR(result.pictures, row.pictures, 1);
  EXPECT_NEAR(result.audio_frames * 1152.0 / 32000, result.pictures / 24.0, 1152.0 / 32000);
  int index = 0, first_blue = -1;
  DecodeFile(Path("out.m1v"), [&](const AVFrame& picture) {
    if (first_blue < 0 && ColourAt(picture, 64, 96) == TColour::Blue) first_blue = index;
    ++index;
  });
  EXPECT_NEAR(first_blue / 24.0, row.event_at, 1.5 / 24);
  EXPECT_NEAR(SoundOnset(Path("out.mp2")), row.event_at, 0.03);
}

INSTANTIATE_TEST_SUITE_P(Rows, PartTest, ::testing::Values(
    TPartRow{"StartInsideAGop", 1.1, 1.0, 24, 0.4},
    TPartRow{"StartToTheEnd", 1.1, std::nullopt, 46, 0.4},
    TPartRow{"FirstTwoSeconds", std::nullopt, 2.0, 48, 1.5}),
    [](const auto& info) { return std::string(info.param.name); });

// A raw stream has no timestamps and cannot seek by time: the pictures
// before the part's start are decoded and left out.  Each source picture n
// (3 s at 25 a second) shows a white bar at x = 4n: the first output
// picture is the source's at the start.
TEST_F(TimestampTest, StartsARawStreamAtThePictureAsked) {
  const std::string bars =
      "color=c=black:s=320x240:r=25:d=3,format=yuv420p,geq=lum='if(between(X,4*N,4*N+3),235,16)':cb=128:cr=128";
  Ffmpeg({"-f", "lavfi", "-i", bars, "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-f", "h264",
          Path("raw.h264")});
  Ffmpeg({"-f", "lavfi", "-i", bars, "-c:v", "libx265", "-x265-params", "keyint=25:log-level=error", "-f", "hevc",
          Path("raw.hevc")});
  const struct {
    const char* file;
    double start;
    int first_picture;  // the source's
    std::int64_t pictures;
  } rows[] = {
      {"raw.h264", 1, 25, 48},
      {"raw.hevc", 1, 25, 48},
      {"raw.hevc", 2, 50, 24},
      {"raw.h264", 1.5, 38, 36},  // between key frames
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.file) + " from " + std::to_string(row.start));
    TEncodeOptions options;
    options.start = row.start;
    const TEncodeResult result = EncodeToStreams(Path(row.file), options, Path("out.m1v"), Path("out.mp2"));
    EXPECT_NEAR(result.pictures, row.pictures, 1);
    std::vector<int> shown;  // the source picture each output picture shows
    DecodeFile(Path("out.m1v"), [&](const AVFrame& picture) {
      int brightest = 0;
      for (int x = 0; x < 256; ++x)
        if (picture.data[0][96 * picture.linesize[0] + x] > picture.data[0][96 * picture.linesize[0] + brightest])
          brightest = x;
      shown.push_back(int(std::lround((brightest + 0.5) * 320 / 256 / 4 - 0.5)));
    });
    ASSERT_FALSE(shown.empty());
    EXPECT_NEAR(shown.front(), row.first_picture, 0.5) << "the first picture";
    EXPECT_NEAR(shown.back(), 74, 1.5) << "the last picture";
  }
}

TEST_F(EncodeFailureTest, RefusesAStartAfterTheEnd) {
  const auto run = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=320x240:r=24:d=2",
                                        "-c:v", "libx264", "-preset", "ultrafast", Path("short.mp4")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  TEncodeOptions options;
  options.start = 5;
  try {
    EncodeToStreams(Path("short.mp4"), options, Path("out.m1v"), Path("out.mp2"));
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    EXPECT_NE(std::string(error.what()).find("before the start asked for (0:05.00)"), std::string::npos)
        << error.what();
  }
}

// ------------------------------------------------------------ loudness

struct TLoudnessRow {
  const char* name;
  const char* sound;   // lavfi's description of 4 s at 48 kHz
  double source_lufs;  // as the ebur128 filter measures it
  bool limited;        // the gain would push the peaks over -1 dBTP
};

void PrintTo(const TLoudnessRow& row, std::ostream* out) { *out << row.name; }

class LoudnessTest : public dpg::testing::FfmpegTest, public ::testing::WithParamInterface<TLoudnessRow> {
 protected:
  // The integrated loudness and the true peak, as the ffmpeg program's
  // ebur128 filter measures them.
  std::pair<double, double> Measure(const std::string& path) {
    const auto run = RunProgram(ffmpeg_, {"-hide_banner", "-nostats", "-i", path, "-map", "0:a", "-af",
                                          "ebur128=peak=true", "-f", "null", "-"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::size_t summary = run.err.rfind("Summary:");
    const std::size_t integrated = run.err.find(" I:", summary), peak = run.err.find("Peak:", summary);
    if (summary == std::string::npos || integrated == std::string::npos || peak == std::string::npos) {
      ADD_FAILURE() << run.err;
      return {0, 0};
    }
    return {std::atof(run.err.c_str() + integrated + 3), std::atof(run.err.c_str() + peak + 5)};
  }
};

TEST_P(LoudnessTest, ReachesTheTargetWithoutPassingThePeakCeiling) {
  const TLoudnessRow& row = GetParam();
  const auto run = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=320x240:r=24:d=4",
                                        "-f", "lavfi", "-i", row.sound, "-c:v", "libx264", "-preset", "ultrafast",
                                        "-c:a", "pcm_f32le", Path("clip.mkv")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NEAR(Measure(Path("clip.mkv")).first, row.source_lufs, 1);

  TEncodeOptions options;
  options.normalize = true;
  const TEncodeResult result = EncodeToStreams(Path("clip.mkv"), options, Path("out.m1v"), Path("out.mp2"));
  const auto [lufs, peak] = Measure(Path("out.mp2"));
  EXPECT_NEAR(lufs, -16, 1);
  EXPECT_LE(peak, -1);
  ASSERT_TRUE(result.loudness_before && result.loudness_after);
  EXPECT_NEAR(*result.loudness_before, row.source_lufs, 1);
  EXPECT_NEAR(*result.loudness_after, lufs, 0.5);
  EXPECT_EQ(result.limited, row.limited);

  // Without the option the sound is as it was.
  const TEncodeResult plain = EncodeToStreams(Path("clip.mkv"), {}, Path("out.m1v"), Path("out.mp2"));
  EXPECT_NEAR(Measure(Path("out.mp2")).first, row.source_lufs, 1);
  EXPECT_FALSE(plain.loudness_before);
}

INSTANTIATE_TEST_SUITE_P(Rows, LoudnessTest, ::testing::Values(
    TLoudnessRow{"QuietTone", "sine=frequency=440:sample_rate=48000:d=4,volume=0.2", -35, false},
    TLoudnessRow{"LoudNoise",
                 "anoisesrc=color=pink:amplitude=1:sample_rate=48000:d=4,lowpass=f=8000,volume=3,"
                 "alimiter=limit=0.9:level=0", -10.2, false},
    // Raised by 9 dB its clicks would pass the ceiling.
    TLoudnessRow{"NoiseWithClicks",
                 "anoisesrc=color=pink:amplitude=0.3:sample_rate=48000:d=4,lowpass=f=8000,"
                 "aeval='val(0)+if(lt(mod(t\\,0.5)\\,0.002)\\,0.6\\,0)'",
                 -25, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Normalising sound that has no loudness is left out, and a warning says
// why (the result's loudness stays empty).
TEST_F(EncodeFailureTest, SaysWhyTheSoundWasNotNormalised) {
  const struct {
    const char* file;
    std::vector<std::string> sound;  // the ffmpeg program's input for the sound, if any
    const char* says;
  } rows[] = {
      {"silence.mkv", {"-f", "lavfi", "-i", "anullsrc=sample_rate=48000:d=2"},
       "The sound was not normalised: it is silence, below the loudness measure's gate of -70 LUFS."},
      {"blip.mkv", {"-f", "lavfi", "-i", "sine=sample_rate=48000:d=0.2"},
       "The sound was not normalised: 0.20 s of it is too short to measure (its loudness takes 0.4 s)."},
      {"mute.mkv", {}, "The sound was not normalised: the video has none"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    std::vector<std::string> args = {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=160x120:r=24:d=2"};
    args.insert(args.end(), row.sound.begin(), row.sound.end());
    args.insert(args.end(), {"-c:v", "mjpeg", "-c:a", "pcm_s16le", Path(row.file)});
    const auto run = RunProgram(ffmpeg_, args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    TEncodeOptions options;
    options.normalize = true;
    const TEncodeResult result = EncodeToStreams(Path(row.file), options, Path("out.m1v"), Path("out.mp2"));
    EXPECT_FALSE(result.loudness_before);
    const auto said = std::count_if(result.warnings.begin(), result.warnings.end(),
                                    [&](const std::string& warning) { return warning.rfind(row.says, 0) == 0; });
    EXPECT_EQ(said, 1) << ::testing::PrintToString(result.warnings);
  }
}

// The gain's filters under a locale whose decimal point is a comma (the
// desktop's toolkit sets the user's): a comma would end the filter.
TEST(GainFilters, NumbersKeepTheirFullStopUnderAnyLocale) {
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    std::setlocale(LC_ALL, locale);
    EXPECT_EQ(GainFilters({5.7414, false, 0}), "aformat=sample_fmts=flt,volume=volume=5.741dB:precision=float");
    EXPECT_EQ(GainFilters({-2.5, true, -3}),
              "aformat=sample_fmts=flt,volume=volume=-2.500dB:precision=float,"
              "alimiter=limit=0.7079:level=false:latency=true");
  }
  std::setlocale(LC_ALL, "C");
}

// ------------------------------------------------------------ subtitles

struct TSubtitleRow {
  const char* name;
  const char* file;
  std::string text;  // the file's bytes
  std::optional<std::string> charset;
};

void PrintTo(const TSubtitleRow& row, std::ostream* out) { *out << row.name; }

class SubtitleTest : public dpg::testing::FfmpegTest, public ::testing::WithParamInterface<TSubtitleRow> {
 protected:
  // The luma of each picture's lower part of the 16:9 picture (rows 120
  // to 167; the bars are above 24 and from 168).
  std::vector<std::vector<std::uint8_t>> LowerParts() {
    std::vector<std::vector<std::uint8_t>> parts;
    DecodeFile(Path("out.m1v"), [&](const AVFrame& picture) {
      std::vector<std::uint8_t> part;
      for (int y = 120; y < 168; ++y)
        part.insert(part.end(), picture.data[0] + y * picture.linesize[0], picture.data[0] + y * picture.linesize[0] + 256);
      EXPECT_EQ(ColourAt(picture, 128, 180), TColour::Black) << "subtitles on the bar";
      parts.push_back(std::move(part));
    });
    return parts;
  }
};

// A cue from 0.5 to 1.0 s on a grey 16:9 clip: its pixels are in the
// pictures of that time, inside the picture, and nowhere else.
TEST_P(SubtitleTest, AppearsInThePictureWhileItsCueLasts) {
  const TSubtitleRow& row = GetParam();
  const auto run = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "color=c=gray:s=320x180:r=24:d=2",
                                        "-c:v", "libx264", "-preset", "ultrafast", Path("clip.mp4")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::ofstream(Path(row.file), std::ios::binary) << row.text;

  EncodeToStreams(Path("clip.mp4"), {}, Path("out.m1v"), Path("out.mp2"));
  const auto plain = LowerParts();
  TEncodeOptions options;
  options.subtitles = TSubtitleSource{Path(row.file), std::nullopt, row.charset, 1};
  EncodeToStreams(Path("clip.mp4"), options, Path("out.m1v"), Path("out.mp2"));
  const auto subtitled = LowerParts();
  ASSERT_EQ(plain.size(), 48u);
  ASSERT_EQ(subtitled.size(), plain.size());
  for (std::size_t k = 0; k < plain.size(); ++k) {
    int most = 0;
    for (std::size_t i = 0; i < plain[k].size(); ++i) most = std::max(most, std::abs(plain[k][i] - subtitled[k][i]));
    const double time = k / 24.0;
    if (time > 0.5 + 1.5 / 24 && time < 1.0 - 1.5 / 24) {
      EXPECT_GT(most, 60) << "no text in picture " << k;
    } else if (time < 0.5 - 1.5 / 24 || time > 1.0 + 1.5 / 24) {
      EXPECT_LT(most, 16) << "text in picture " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SubtitleTest, ::testing::Values(
    TSubtitleRow{"Utf8Srt", "clip.srt", "1\n00:00:00,500 --> 00:00:01,000\nD\xC3\xA9j\xC3\xA0 vu \xE2\x80\x94 HELLO\n\n",
                 std::nullopt},
    TSubtitleRow{"Cp1252Srt", "clip.srt", "1\r\n00:00:00,500 --> 00:00:01,000\r\nD\xE9j\xE0 vu \x97 HELLO\r\n\r\n",
                 "CP1252"},
    TSubtitleRow{"Ass", "clip.ass",
                 "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\n"
                 "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
                 "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
                 "Alignment, MarginL, MarginR, MarginV, Encoding\n"
                 "Style: Default,DejaVu Sans,40,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,"
                 "2,10,10,20,1\n\n[Events]\n"
                 "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                 "Dialogue: 0,0:00:00.50,0:00:01.00,Default,,0,0,0,,HELLO THERE\n",
                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A bitrate whose picture's share overflows the fixed VBV buffer is refused
// with the limit at that rate: asked for (before the input is opened), or
// the source's.
TEST_F(EncodeFailureTest, RefusesABitrateTooHighForTheFrameRate) {
  const auto run = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=160x120:r=5:d=1",
                                        "-c:v", "mjpeg", Path("slow.avi")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const struct {
    const char* file;
    std::optional<double> fps;
    int kbps;
    const char* says;
  } rows[] = {
      {"none.mp4", 24, 9000, "9000 kbit/s is too high for 24 pictures a second: at most 7864 kbit/s"},
      {"none.mp4", 5, 2000, "at most 1638 kbit/s"},
      {"slow.avi", std::nullopt, 2000, "at most 1638 kbit/s"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    TEncodeOptions options;
    options.fps = row.fps;
    options.video_kbps = row.kbps;
    try {
      EncodeToStreams(Path(row.file), options, Path("out.m1v"), Path("out.mp2"));
      ADD_FAILURE() << "no error";
    } catch (const Exception& error) {
      EXPECT_NE(std::string(error.what()).find(row.says), std::string::npos) << error.what();
    }
    EXPECT_FALSE(std::ifstream(Path("out.m1v")).good()) << "an output was made";
  }
}

// Where the last sound louder than a whisper ends in a Layer II stream, in
// seconds.
double SoundEnd(const std::string& path) {
  std::int64_t sample = 0, end = -1;
  int rate = 1;
  DecodeFile(path, [&](const AVFrame& frame) {
    rate = frame.sample_rate;
    for (int k = 0; k < frame.nb_samples; ++k) {
      const float value = frame.format == AV_SAMPLE_FMT_FLTP ? reinterpret_cast<const float*>(frame.data[0])[k]
                                                             : reinterpret_cast<const std::int16_t*>(frame.data[0])[k] / 32768.0f;
      if (std::fabs(value) > 0.05f) end = sample + k + 1;
    }
    sample += frame.nb_samples;
  });
  return end < 0 ? -1 : double(end) / rate;
}

// A song under fewer pictures: the last picture lasts its own time, and is
// held while the sound goes on, as players show it (past the bound on sound
// read ahead of the pictures too); a part asked for still ends where asked.
// Each source is black, white in its last two seconds.
TEST_F(TimestampTest, HoldsTheLastPictureWhileTheSoundGoesOn) {
  const struct {
    const char* name;
    double video, sound;  // seconds; a video of 0.04: one picture
    std::optional<double> duration;  // asked for
    bool last_lasts_five_seconds;    // the last picture's own duration, stated by the container
    std::int64_t pictures;           // at 24 a second
    double sound_until;
  } rows[] = {
      {"a picture and a song", 0.04, 30, std::nullopt, false, 720, 30},
      {"a song longer than the sound read ahead", 0.04, 75, std::nullopt, false, 1800, 75},
      {"five seconds of video", 5, 30, std::nullopt, false, 720, 30},
      {"sound shorter than the video", 30, 5, std::nullopt, false, 720, 5},
      {"a part of a picture and a song", 0.04, 30, 10.0, false, 240, 10},
      {"a picture, then one of five seconds", 0.08, 0, std::nullopt, true, 121, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string video = std::to_string(row.video);
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",
        "color=c=black:s=160x120:r=25:d=" + video +
            ",format=yuv420p,drawbox=c=white:t=fill:enable='gte(t," + video + "-2)'"};
    if (row.sound > 0)
      args.insert(args.end(), {"-f", "lavfi", "-i", "sine=sample_rate=48000:d=" + std::to_string(row.sound), "-c:a", "aac"});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", Path("clip.mp4")});
    Ffmpeg(args);
    if (row.last_lasts_five_seconds) {
      Ffmpeg({"-i", Path("clip.mp4"), "-c", "copy", "-bsf:v", "setts=duration='if(eq(N,1),5/TB,DURATION)'",
              Path("slide.mp4")});
      std::rename(Path("slide.mp4").c_str(), Path("clip.mp4").c_str());
    }
    TEncodeOptions options;
    options.fps = 24;
    options.duration = row.duration;
    const TEncodeResult result = EncodeToStreams(Path("clip.mp4"), options, Path("out.m1v"), Path("out.mp2"));
    EXPECT_NEAR(result.pictures, row.pictures, 1);
    EXPECT_NEAR(result.audio_frames * 1152.0 / 32000, result.pictures / result.fps, 1152.0 / 32000);
    EXPECT_EQ(result.warnings, std::vector<std::string>{});
    int pictures = 0;
    bool last_white = false;
    DecodeFile(Path("out.m1v"), [&](const AVFrame& picture) {
      last_white = picture.data[0][60 * picture.linesize[0] + 128] > 128;
      ++pictures;
    });
    EXPECT_EQ(pictures, result.pictures);
    EXPECT_TRUE(last_white) << "the last picture";
    EXPECT_NEAR(SoundEnd(Path("out.mp2")), row.sound_until, 0.05);
  }
}

// Five minutes of sound after a video of two seconds: the last picture is
// held to the sound's end, and the sound is encoded as the pictures are
// made, not kept (it took 153 MB).
TEST_F(EncodeFailureTest, DoesNotKeepSoundPastTheVideosEnd) {
  const auto run = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "color=s=160x120:r=24:d=2",
                                        "-f", "lavfi", "-i", "sine=sample_rate=8000:d=300", "-c:v", "mjpeg",
                                        "-c:a", "pcm_u8", Path("long.mkv")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const dpg::testing::TChildResult child = dpg::testing::RunInChild([&] {
    const TEncodeResult result = EncodeToStreams(Path("long.mkv"), {}, Path("out.m1v"), Path("out.mp2"));
    return std::to_string(result.pictures) + " " + std::to_string(result.audio_frames) + " " +
           std::to_string(result.warnings.size());
  });
  EXPECT_EQ(child.text, "7200 8333 0");
#ifdef DPG_ADDRESS_SPACE_LIMITS_WORK
  EXPECT_LT(child.peak_rss_mib, 80) << "MiB";
#endif
}

// End to end, through Matroska's milliseconds: a flash on the sixth
// picture of a 30 fps clip is the fourth picture at 15 a second.
TEST_F(EncodeFailureTest, KeepsAOnePictureFlashOfAMatroskaClip) {
  const auto run = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i",
                                        "color=c=black:s=160x120:r=30:d=1,format=yuv420p,"
                                        "drawbox=c=white:t=fill:enable='eq(n,6)'",
                                        "-c:v", "mjpeg", Path("flash.mkv")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  TEncodeOptions options;
  options.fps = 15;
  const TEncodeResult result = EncodeToStreams(Path("flash.mkv"), options, Path("out.m1v"), Path("out.mp2"));
  std::vector<int> white;
  int index = 0;
  DecodeFile(Path("out.m1v"), [&](const AVFrame& picture) {
    if (picture.data[0][96 * picture.linesize[0] + 128] > 128) white.push_back(index);
    ++index;
  });
  EXPECT_EQ(white, std::vector<int>{3});
  EXPECT_EQ(result.pictures, 15);
}

}  // namespace
}  // namespace dpg::encoder
