// The preview against the encoder: what it tells of a source, and the
// picture it shows, which must be the encoder's own for the same source
// picture.  Sources are made here with the ffmpeg program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "decode_file.h"
#include "encode.h"
#include "errors.h"
#include "picture_layout.h"
#include "preview.h"
#include "subtitles.h"
#include "test_support.h"

namespace dpg::encoder {
namespace {

using dpg::testing::RunProgram;

class PreviewTest : public dpg::testing::FfmpegTest {
 protected:
  void Make(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    const auto run = RunProgram(ffmpeg_, all);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }

  // The encoder's thumbnail of the picture at `seconds` of a two-second
  // clip at 24 pictures a second.
  std::vector<std::uint8_t> EncodersPicture(const std::string& input, TEncodeOptions options, double seconds) {
    options.thumbnail_at = seconds / 2;
    return EncodeToStreams(input, options, Path("out.m1v"), Path("out.mp2")).thumbnail_rgb;
  }
};

const std::uint8_t* Pixel(const std::vector<std::uint8_t>& rgb, int x, int y) {
  return &rgb[(std::size_t(y) * kScreenWidth + x) * 3];
}

bool IsBlack(const std::vector<std::uint8_t>& rgb, int x, int y) {
  const std::uint8_t* pixel = Pixel(rgb, x, y);
  return pixel[0] < 24 && pixel[1] < 24 && pixel[2] < 24;
}

// The largest difference of a channel between two pictures, in rows from top to bottom.
int MostDifferent(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int top, int bottom) {
  int most = 0;
  for (std::size_t k = std::size_t(top) * kScreenWidth * 3; k < std::size_t(bottom) * kScreenWidth * 3; ++k)
    most = std::max(most, std::abs(a[k] - b[k]));
  return most;
}

TEST_F(PreviewTest, TellsWhatTheContainerSays) {
  std::ofstream(Path("cue.srt")) << "1\n00:00:00,500 --> 00:00:01,000\nHELLO\n\n";
  Make({"-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=3", "-f", "lavfi", "-i", "sine=d=3", "-f", "lavfi", "-i",
        "sine=d=3", "-i", Path("cue.srt"), "-map", "0", "-map", "1", "-map", "2", "-map", "3", "-c:v", "mjpeg",
        "-c:a", "flac", "-c:s", "srt", Path("clip.mkv")});
  const TSourceInfo info = ProbeSource(Path("clip.mkv"));
  EXPECT_NEAR(info.duration_seconds, 3, 0.05);
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 240);
  EXPECT_DOUBLE_EQ(info.fps, 25);
  EXPECT_EQ(info.audio_tracks, 2);
  EXPECT_EQ(info.subtitle_tracks, 1);
}

// Stored 352x288 with pixels 16:11 wide: 16:9 on the screen, with black
// bars above and below, exactly as the encoder makes the picture.
TEST_F(PreviewTest, LetterboxesAnAnamorphicSourceAsTheEncoderDoes) {
  Make({"-f", "lavfi", "-i",
        "color=c=red:s=352x288:r=24:d=2,format=yuv420p,drawbox=x=iw/2:y=0:w=iw/2:h=ih:c=blue:t=fill,setsar=16/11",
        "-c:v", "libx264", "-preset", "ultrafast", "-bf", "3", "-g", "12", Path("anamorphic.mkv")});
  TEncodeOptions options;
  const TPreviewFrame preview = RenderPreview(Path("anamorphic.mkv"), options, 1.0);
  EXPECT_DOUBLE_EQ(preview.seconds, 1.0);
  ASSERT_EQ(preview.rgb.size(), std::size_t(kScreenWidth) * kScreenHeight * 3);
  for (int x : {10, 128, 245}) {
    EXPECT_TRUE(IsBlack(preview.rgb, x, 10)) << x;
    EXPECT_TRUE(IsBlack(preview.rgb, x, 181)) << x;
  }
  EXPECT_GT(Pixel(preview.rgb, 64, 96)[0], 200);   // red on the left
  EXPECT_GT(Pixel(preview.rgb, 192, 96)[2], 200);  // blue on the right
  EXPECT_EQ(preview.rgb, EncodersPicture(Path("anamorphic.mkv"), options, 1.0));
  options.aspect = "crop";
  EXPECT_EQ(RenderPreview(Path("anamorphic.mkv"), options, 1.0).rgb,
            EncodersPicture(Path("anamorphic.mkv"), options, 1.0));
}

// Frame n of a 10 fps clip is grey 40 + 6n; its key frames are a second
// apart, with B-pictures between, so a picture inside a GOP is reached by
// decoding from the key frame before it.  An MPEG-TS's clock starts at 1.4 s:
// times count from the file's start.
struct TTimeRow {
  const char* file;
  double seconds;
  int frame;  // expected
};

void PrintTo(const TTimeRow& row, std::ostream* out) { *out << row.file << " at " << row.seconds; }

class PreviewTimeTest : public PreviewTest, public ::testing::WithParamInterface<TTimeRow> {};

TEST_P(PreviewTimeTest, ShowsTheFirstPictureAtOrAfterTheTime) {
  const TTimeRow& row = GetParam();
  Make({"-f", "lavfi", "-i", "color=c=black:s=160x120:r=10:d=3,format=yuv420p,geq=lum='40+6*N':cb=128:cr=128",
        "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "10", "-qp", "0", Path(row.file)});
  const TPreviewFrame preview = RenderPreview(Path(row.file), {}, row.seconds);
  EXPECT_NEAR(preview.seconds, row.frame / 10.0, 1e-3);
  // Video range to RGB: (Y - 16) * 255 / 219.
  const int grey = Pixel(preview.rgb, 128, 96)[1];
  EXPECT_NEAR(grey, (24 + 6 * row.frame) * 255 / 219.0, 3) << "frame " << (grey * 219 / 255.0 - 24) / 6;
}

INSTANTIATE_TEST_SUITE_P(Rows, PreviewTimeTest, ::testing::Values(
    TTimeRow{"clip.mkv", 0, 0}, TTimeRow{"clip.mkv", 1.0, 10}, TTimeRow{"clip.mkv", 1.25, 13},
    TTimeRow{"clip.mkv", 2.95, 29}, TTimeRow{"clip.mkv", 100, 29},
    TTimeRow{"clip.ts", 1.25, 13}, TTimeRow{"clip.ts", 100, 29}));

// A cue from 0.5 to 1.0 s: drawn in the preview at 0.75 s as the encoder
// draws it, and not at 1.5 s.
TEST_F(PreviewTest, BurnsInTheSubtitlesDueAtThatTime) {
  if (!CanBurnSubtitles()) GTEST_SKIP() << "this FFmpeg draws no subtitles";
  Make({"-f", "lavfi", "-i", "color=c=gray:s=320x180:r=24:d=2", "-c:v", "libx264", "-preset", "ultrafast",
        Path("clip.mp4")});
  std::ofstream(Path("clip.srt")) << "1\n00:00:00,500 --> 00:00:01,000\nHELLO THERE\n\n";
  TEncodeOptions plain, subtitled;
  subtitled.subtitles = TSubtitleSource{Path("clip.srt"), std::nullopt, std::nullopt, 1};
  const auto with_cue = RenderPreview(Path("clip.mp4"), subtitled, 0.75).rgb;
  EXPECT_GT(MostDifferent(with_cue, RenderPreview(Path("clip.mp4"), plain, 0.75).rgb, 24, 168), 60);
  EXPECT_EQ(with_cue, EncodersPicture(Path("clip.mp4"), subtitled, 0.75));
  EXPECT_EQ(RenderPreview(Path("clip.mp4"), subtitled, 1.5).rgb, RenderPreview(Path("clip.mp4"), plain, 1.5).rgb);
}

// A portrait source, plain black: the bars beside it and the picture are
// all black to the pixel, in the preview and in the encoder's picture
// (the scaled width, 108 or 100, is no multiple of the scaler's 8 or 16).
struct TPortraitRow {
  int width, height;
  int rotation;  // the turn the file is tagged with
};

void PrintTo(const TPortraitRow& row, std::ostream* out) {
  *out << row.width << "x" << row.height << " turned " << row.rotation;
}

class PortraitTest : public PreviewTest, public ::testing::WithParamInterface<TPortraitRow> {};

// The pixels of the picture that are not black (any channel above 4), as "x,y".
std::vector<std::string> NotBlack(const std::vector<std::uint8_t>& rgb) {
  std::vector<std::string> found;
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) {
      const std::uint8_t* pixel = Pixel(rgb, x, y);
      if ((pixel[0] > 4 || pixel[1] > 4 || pixel[2] > 4) && found.size() < 8)
        found.push_back(std::to_string(x) + "," + std::to_string(y));
    }
  return found;
}

TEST_P(PortraitTest, LeavesTheBarsBlack) {
  const TPortraitRow& row = GetParam();
  const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
  Make({"-f", "lavfi", "-i", "color=c=black:s=" + size + ":r=24:d=2,format=yuv420p", "-c:v", "libx264", "-preset",
        "ultrafast", Path("plain.mp4")});
  Make({"-i", Path("plain.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=" + std::to_string(row.rotation),
        Path("portrait.mp4")});
  const std::vector<std::uint8_t> preview = RenderPreview(Path("portrait.mp4"), {}, 1.0).rgb;
  EXPECT_EQ(NotBlack(preview), std::vector<std::string>());
  EXPECT_EQ(NotBlack(EncodersPicture(Path("portrait.mp4"), {}, 1.0)), std::vector<std::string>());
  // And in the stream written: every picture at the video range's black.
  int brightest = 0;
  for (const std::vector<std::uint8_t>& luma : DecodePictures(Path("out.m1v")))
    brightest = std::max<int>(brightest, *std::max_element(luma.begin(), luma.end()));
  EXPECT_LE(brightest, 17);
}

INSTANTIATE_TEST_SUITE_P(Rows, PortraitTest, ::testing::Values(
    TPortraitRow{360, 640, 0}, TPortraitRow{720, 1280, 0}, TPortraitRow{240, 426, 0}, TPortraitRow{200, 384, 0},
    TPortraitRow{640, 360, 90}, TPortraitRow{384, 200, 270}));

TEST_F(PreviewTest, NamesAFileItCannotRead) {
  ASSERT_EQ(mkfifo(Path("fifo.mp4").c_str(), 0600), 0);
  std::ofstream(Path("notes.mp4")) << "not a video";
  const struct {
    const char* file;
    const char* says;
  } rows[] = {{"missing.mp4", "No such file"}, {"fifo.mp4", "Not a regular file"}, {"notes.mp4", ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    for (int preview = 0; preview < 2; ++preview) {
      try {
        if (preview)
          RenderPreview(Path(row.file), {}, 1);
        else
          ProbeSource(Path(row.file));
        ADD_FAILURE() << "no error";
      } catch (const Exception& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("\"" + Path(row.file) + "\""), std::string::npos) << text;
        EXPECT_NE(text.find(row.says), std::string::npos) << text;
      }
    }
  }
}

}  // namespace
}  // namespace dpg::encoder
