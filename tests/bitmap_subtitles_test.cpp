// Subtitles of pictures (DVD, DVB) laid over the video: tracks made here
// with libavcodec's own encoders of them, muxed with a clip by the ffmpeg
// program.  What is checked is where and when their pixels are in the
// pictures made, and that the preview shows them as the encoder does.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bitmap_subtitles.h"
#include "decode_file.h"
#include "encode.h"
#include "picture_layout.h"
#include "preview.h"
#include "test_support.h"

namespace dpg::encoder {
namespace {

using dpg::testing::RunProgram;

// A white box shown from start to end seconds, placed as fractions of the
// track's picture.
struct TCue {
  double start, end;
  double left, top, width, height;
};

// Writes a Matroska file of one track of subtitles in codec, drawn on a
// canvas of width x height.  A DVB subtitle is cleared by an empty one at
// its end, as broadcasts do; a DVD subtitle carries its own end.
void WriteTrack(const std::string& path, AVCodecID codec_id, int width, int height, const std::vector<TCue>& cues) {
  AVFormatContext* format = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&format, nullptr, "matroska", path.c_str()), 0);
  const AVCodec* codec = avcodec_find_encoder(codec_id);
  ASSERT_NE(codec, nullptr);
  AVCodecContext* encoder = avcodec_alloc_context3(codec);
  encoder->width = width;
  encoder->height = height;
  encoder->time_base = {1, 1000};
  ASSERT_GE(avcodec_open2(encoder, codec, nullptr), 0);
  AVStream* stream = avformat_new_stream(format, nullptr);
  avcodec_parameters_from_context(stream->codecpar, encoder);
  stream->time_base = {1, 1000};
  ASSERT_GE(avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(avformat_write_header(format, nullptr), 0);

  std::vector<std::uint8_t> buffer(1 << 20);
  auto write = [&](const TCue& cue, bool clear) {
    AVSubtitleRect rect{};
    std::vector<std::uint8_t> indices;
    const std::uint32_t palette[4] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
    AVSubtitleRect* rects[] = {&rect};
    AVSubtitle subtitle{};
    subtitle.end_display_time = std::uint32_t(std::lround((cue.end - cue.start) * 1000));
    subtitle.pts = std::llround((clear ? cue.end : cue.start) * AV_TIME_BASE);
    if (!clear) {
      rect.type = SUBTITLE_BITMAP;
      rect.x = int(cue.left * width) & ~1;
      rect.y = int(cue.top * height) & ~1;
      rect.w = int(cue.width * width) & ~1;
      rect.h = int(cue.height * height) & ~1;
      rect.nb_colors = 4;
      indices.assign(std::size_t(rect.w) * rect.h, 1);
      rect.data[0] = indices.data();
      rect.linesize[0] = rect.w;
      rect.data[1] = reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(palette));
      subtitle.num_rects = 1;
      subtitle.rects = rects;
    }
    const int size = avcodec_encode_subtitle(encoder, buffer.data(), int(buffer.size()), &subtitle);
    ASSERT_GT(size, 0);
    AVPacket* packet = av_packet_alloc();
    av_new_packet(packet, size);
    std::copy_n(buffer.data(), size, packet->data);
    packet->pts = packet->dts = std::llround((clear ? cue.end : cue.start) * 1000);
    packet->duration = clear ? 0 : std::llround((cue.end - cue.start) * 1000);
    packet->stream_index = 0;
    ASSERT_GE(av_interleaved_write_frame(format, packet), 0);
    av_packet_free(&packet);
  };
  for (const TCue& cue : cues) {
    write(cue, false);
    if (codec_id == AV_CODEC_ID_DVB_SUBTITLE) write(cue, true);
  }
  av_write_trailer(format);
  avio_closep(&format->pb);
  avformat_free_context(format);
  avcodec_free_context(&encoder);
}

// Writes a Blu-ray subtitle stream (a .sup file of PGS segments), by
// hand since libavcodec has no encoder of it: for each cue a display set
// that shows a white box (composition, window, palette, object, end) and
// at its end one that clears it (a composition of no objects).
void WritePgs(const std::string& path, int width, int height, const std::vector<TCue>& cues) {
  std::vector<std::uint8_t> bytes;
  auto put16 = [](std::vector<std::uint8_t>& to, int value) {
    to.push_back(std::uint8_t(value >> 8));
    to.push_back(std::uint8_t(value));
  };
  auto segment = [&](double seconds, std::uint8_t type, const std::vector<std::uint8_t>& body) {
    const auto pts = std::uint32_t(std::llround(seconds * 90000));
    bytes.insert(bytes.end(), {'P', 'G', std::uint8_t(pts >> 24), std::uint8_t(pts >> 16), std::uint8_t(pts >> 8),
                               std::uint8_t(pts), 0, 0, 0, 0, type});
    put16(bytes, int(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
  };
  int composition = 0;
  for (const TCue& cue : cues) {
    const int x = int(cue.left * width), y = int(cue.top * height);
    const int w = int(cue.width * width), h = int(cue.height * height);
    std::vector<std::uint8_t> window = {1, 0};
    for (int value : {x, y, w, h}) put16(window, value);
    for (const bool shows : {true, false}) {
      const double at = shows ? cue.start : cue.end;
      std::vector<std::uint8_t> presentation;
      put16(presentation, width);
      put16(presentation, height);
      presentation.push_back(0x10);  // frame rate
      put16(presentation, composition++);
      presentation.insert(presentation.end(), {std::uint8_t(shows ? 0x80 : 0x00), 0, 0, std::uint8_t(shows ? 1 : 0)});
      if (shows) {
        presentation.insert(presentation.end(), {0, 0, 0, 0});  // object 0 in window 0, not cropped
        put16(presentation, x);
        put16(presentation, y);
      }
      segment(at, 0x16, presentation);
      segment(at, 0x17, window);
      if (shows) {
        segment(at, 0x14, {0, 0, 1, 235, 128, 128, 255});  // colour 1: white (Y, Cr, Cb, alpha)
        std::vector<std::uint8_t> lines;  // each row: w pixels of colour 1, then the row's end
        for (int row = 0; row < h; ++row)
          lines.insert(lines.end(), {0, std::uint8_t(0xC0 | (w >> 8)), std::uint8_t(w), 1, 0, 0});
        const int length = int(lines.size()) + 4;
        std::vector<std::uint8_t> object = {0, 0, 0, 0xC0, std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                                            std::uint8_t(length)};
        put16(object, w);
        put16(object, h);
        object.insert(object.end(), lines.begin(), lines.end());
        segment(at, 0x15, object);
      }
      segment(at, 0x80, {});
    }
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A box on the screen: the video fills it (4:3), so a cue's fractions are
// the screen's.
struct TBox {
  int left, top, right, bottom;
};

TBox OnScreen(const TCue& cue) {
  return {int(cue.left * kScreenWidth) + 4, int(cue.top * kScreenHeight) + 4,
          int((cue.left + cue.width) * kScreenWidth) - 4, int((cue.top + cue.height) * kScreenHeight) - 4};
}

// The screen left of the box, in its rows.
TBox Beside(const TBox& box) { return {4, box.top, box.left - 12, box.bottom}; }

struct TDifference {
  int least = 255, most = 0;
};

TDifference Compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, const TBox& box) {
  TDifference difference;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) {
      const int d = std::abs(a[std::size_t(y) * kScreenWidth + x] - b[std::size_t(y) * kScreenWidth + x]);
      difference.least = std::min(difference.least, d);
      difference.most = std::max(difference.most, d);
    }
  return difference;
}

struct TTrackRow {
  const char* name;
  AVCodecID codec;
  int canvas_width, canvas_height;  // the subtitles' picture
  int video_width, video_height;    // 4:3, smaller: the subtitles are scaled down with it
};

void PrintTo(const TTrackRow& row, std::ostream* out) { *out << row.name; }

// Track 0: a box low on the picture from 0.5 to 1.0 s; track 1: one high
// up from 1.0 to 1.5 s.
const TCue kLow{0.5, 1.0, 0.25, 0.75, 0.5, 1.0 / 6};
const TCue kHigh{1.0, 1.5, 0.25, 1.0 / 12, 0.5, 1.0 / 6};

class BitmapSubtitleTest : public dpg::testing::FfmpegTest, public ::testing::WithParamInterface<TTrackRow> {
 protected:
  void SetUp() override {
    FfmpegTest::SetUp();
    if (IsSkipped()) return;
    av_log_set_level(AV_LOG_ERROR);
    const TTrackRow& row = GetParam();
    if (!CanOverlayBitmapSubtitles()) GTEST_SKIP() << "this FFmpeg has no overlay filter";
    const bool pgs = row.codec == AV_CODEC_ID_HDMV_PGS_SUBTITLE;
    low_ = Path(pgs ? "low.sup" : "low.mkv");
    const std::string& low = low_;
    const std::string high = Path(pgs ? "high.sup" : "high.mkv");
    for (const auto& [path, cue] : {std::pair{low, kLow}, std::pair{high, kHigh}}) {
      if (pgs)
        WritePgs(path, row.canvas_width, row.canvas_height, {cue});
      else
        WriteTrack(path, row.codec, row.canvas_width, row.canvas_height, {cue});
    }
    const std::string size = std::to_string(row.video_width) + "x" + std::to_string(row.video_height);
    const auto run = RunProgram(ffmpeg_, {"-hide_banner", "-loglevel", "error", "-copyts", "-f", "lavfi", "-i",
                                          "color=c=gray:s=" + size + ":r=24:d=2", "-i", low, "-i", high, "-map",
                                          "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast",
                                          "-c:s", "copy", Path("clip.mkv")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The same clip whose clock starts at 10 s, as a recording's does.
    const auto late = RunProgram(ffmpeg_, {"-hide_banner", "-loglevel", "error", "-i", Path("clip.mkv"), "-map", "0",
                                           "-c", "copy", "-output_ts_offset", "10", Path("late.mkv")});
    ASSERT_EQ(late.exit_code, 0) << late.err;
    // The same clip with sound from 1.2 s on, in MPEG-TS (whose reading
    // skips a stream that is not asked for; of these subtitles, FFmpeg
    // writes DVB's into it): the subtitles come before the sound.
    if (row.codec != AV_CODEC_ID_DVB_SUBTITLE) return;
    const auto late_sound =
        RunProgram(ffmpeg_, {"-hide_banner", "-loglevel", "error", "-i", Path("clip.mkv"), "-itsoffset", "1.2", "-f",
                             "lavfi", "-i", "sine=d=0.5", "-map", "0", "-map", "1", "-c:v", "copy", "-c:s", "copy",
                             "-c:a", "mp2", Path("latesound.ts")});
    ASSERT_EQ(late_sound.exit_code, 0) << late_sound.err;
  }

  std::string low_;  // the low box's track alone

  std::vector<std::vector<std::uint8_t>> Encode(const TEncodeOptions& options, const char* video = "clip.mkv") {
    EncodeToStreams(Path(video), options, Path("out.m1v"), Path("out.mp2"));
    return DecodePictures(Path("out.m1v"));
  }

};

// Each track's box (of the video, or of a file of its own) fills its place
// in the pictures of its cue's time (on the source's clock as players count
// it, from a part's start too, in a file whose clock starts at 10 s too, in
// a file whose sound starts after them), and is nowhere else; the other
// track's box never shows.
TEST_P(BitmapSubtitleTest, AppearsOnlyWhileShownAndOnlyFromTheTrackChosen) {
  const std::vector<std::vector<std::uint8_t>> plain = Encode({});
  ASSERT_EQ(plain.size(), 48u);
  const struct {
    std::optional<int> track;  // of the video; none: the track's own file
    double start;
    TCue shown, other;
    int passes = 1;  // two: each pass reads the track again
    const char* video = "clip.mkv";
  } runs[] = {{0, 0, kLow, kHigh},
              {1, 0.25, kHigh, kLow},
              {std::nullopt, 0, kLow, kHigh},
              {1, 0, kHigh, kLow, 2},
              {0, 0, kLow, kHigh, 1, "late.mkv"},
              {std::nullopt, 0, kLow, kHigh, 1, "late.mkv"},
              {std::nullopt, 0.25, kLow, kHigh, 1, "late.mkv"},
              {0, 0, kLow, kHigh, 1, "latesound.ts"},
              {1, 0, kHigh, kLow, 2, "latesound.ts"}};
  for (const auto& run : runs) {
    if (!std::filesystem::exists(Path(run.video))) continue;
    SCOPED_TRACE((run.track ? "track " + std::to_string(*run.track) : "a file of its own") + ", " +
                 std::to_string(run.passes) + " pass(es), " + run.video);
    TEncodeOptions options;
    options.passes = run.passes;
    options.subtitles = TSubtitleSource{};
    options.subtitles->track = run.track;
    options.subtitles->file = run.track ? Path(run.video) : low_;
    if (run.start > 0) options.start = run.start;
    const auto subtitled = Encode(options, run.video);
    ASSERT_EQ(subtitled.size(), std::size_t(48 - run.start * 24));
    const std::size_t skipped = std::size_t(run.start * 24);
    for (std::size_t k = 0; k < subtitled.size(); ++k) {
      const double time = run.start + k / 24.0;  // on the source's clock
      const std::vector<std::uint8_t>& before = plain[k + skipped];
      const TBox box = OnScreen(run.shown);
      if (time > run.shown.start + 1.5 / 24 && time < run.shown.end - 1.5 / 24) {
        EXPECT_GT(Compare(before, subtitled[k], box).least, 60) << "no subtitle in picture " << k;
      } else if (time < run.shown.start - 1.5 / 24 || time > run.shown.end + 1.5 / 24) {
        EXPECT_LT(Compare(before, subtitled[k], box).most, 16) << "a subtitle in picture " << k;
      }
      EXPECT_LT(Compare(before, subtitled[k], Beside(box)).most, 16) << "beside the box in picture " << k;
      EXPECT_LT(Compare(before, subtitled[k], OnScreen(run.other)).most, 16) << "picture " << k;
    }
  }
}

// The preview lays the subtitle over the picture as the encoder does.
TEST_P(BitmapSubtitleTest, ThePreviewShowsThemAsTheEncoderDoes) {
  TEncodeOptions options;
  options.subtitles = TSubtitleSource{Path("clip.mkv"), 0, std::nullopt, 1};
  const TPreviewFrame preview = RenderPreview(Path("clip.mkv"), options, 0.75);
  options.thumbnail_at = 0.75 / 2;
  EXPECT_EQ(preview.rgb, EncodeToStreams(Path("clip.mkv"), options, Path("out.m1v"), Path("out.mp2")).thumbnail_rgb);
  const TPreviewFrame plain = RenderPreview(Path("clip.mkv"), {}, 0.75);
  const TBox box = OnScreen(kLow);
  const std::size_t middle = (std::size_t((box.top + box.bottom) / 2) * kScreenWidth + (box.left + box.right) / 2) * 3;
  EXPECT_GT(preview.rgb[middle], plain.rgb[middle] + 60);
}

// Two recordings of a second each, joined: the second's timestamps start
// again, and its pictures are placed straight after the first's.  Each
// one's subtitle stays with its own pictures: the low box at 0.5 to 0.9 s,
// the high one at 0.2 to 0.6 s of the second, 1.2 to 1.6 s of the output.
class BitmapSubtitleBreakTest : public dpg::testing::FfmpegTest {};

TEST_F(BitmapSubtitleBreakTest, FollowsThePicturesThroughABreakInTheTimestamps) {
  if (!CanOverlayBitmapSubtitles()) GTEST_SKIP() << "this FFmpeg has no overlay filter";
  av_log_set_level(AV_LOG_ERROR);
  const TCue first{0.5, 0.9, 0.25, 0.75, 0.5, 1.0 / 6}, second{0.2, 0.6, 0.25, 1.0 / 12, 0.5, 1.0 / 6};
  std::string joined;
  for (const auto& [name, cue] : {std::pair{"first", first}, std::pair{"second", second}}) {
    WriteTrack(Path(std::string(name) + ".mkv"), AV_CODEC_ID_DVB_SUBTITLE, 720, 576, {cue});
    const auto run = RunProgram(ffmpeg_, {"-hide_banner", "-loglevel", "error", "-copyts", "-f", "lavfi", "-i",
                                          "color=c=gray:s=384x288:r=24:d=1", "-i", Path(std::string(name) + ".mkv"),
                                          "-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:s",
                                          "copy", "-f", "mpegts", Path(std::string(name) + ".ts")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::ifstream part(Path(std::string(name) + ".ts"), std::ios::binary);
    joined.append(std::istreambuf_iterator<char>(part), {});
  }
  std::ofstream(Path("joined.ts"), std::ios::binary) << joined;

  EncodeToStreams(Path("joined.ts"), {}, Path("out.m1v"), Path("out.mp2"));
  const auto plain = DecodePictures(Path("out.m1v"));
  TEncodeOptions options;
  options.subtitles = TSubtitleSource{Path("joined.ts"), 0, std::nullopt, 1};
  EncodeToStreams(Path("joined.ts"), options, Path("out.m1v"), Path("out.mp2"));
  const auto subtitled = DecodePictures(Path("out.m1v"));
  ASSERT_EQ(subtitled.size(), 48u);
  ASSERT_EQ(plain.size(), subtitled.size());
  for (const auto& [cue, offset] : {std::pair{first, 0.0}, std::pair{second, 1.0}}) {
    for (std::size_t k = 0; k < subtitled.size(); ++k) {
      const double time = k / 24.0 - offset;
      const TDifference difference = Compare(plain[k], subtitled[k], OnScreen(cue));
      if (time > cue.start + 1.5 / 24 && time < cue.end - 1.5 / 24) {
        EXPECT_GT(difference.least, 60) << "no subtitle in picture " << k;
      } else if (time < cue.start - 1.5 / 24 || time > cue.end + 1.5 / 24) {
        EXPECT_LT(difference.most, 16) << "a subtitle in picture " << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, BitmapSubtitleTest, ::testing::Values(
    TTrackRow{"Dvd", AV_CODEC_ID_DVD_SUBTITLE, 640, 480, 320, 240},
    TTrackRow{"Dvb", AV_CODEC_ID_DVB_SUBTITLE, 720, 576, 384, 288},
    TTrackRow{"BluRayPgs", AV_CODEC_ID_HDMV_PGS_SUBTITLE, 1440, 1080, 320, 240}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dpg::encoder
