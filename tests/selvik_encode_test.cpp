// selvik encoding videos, end to end: sources made here with the ffmpeg
// program go in, DPG files that check clean and split back come out; and a
// failed input leaves nothing behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "dpg_check.h"
#include "image.h"
#include "korvan_MainWin.h"
#include "paths.h"
#include "test_support.h"

namespace dpg {
namespace {

using testing::RunProgram;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What an MPEG-1 video stream holds: its pictures and their size.
struct TVideoFacts {
  int pictures = 0;
  int width = 0, height = 0;
};

TVideoFacts ScanVideo(const std::string& bytes) {
  TVideoFacts facts;
  for (std::size_t k = 0; k + 7 < bytes.size(); ++k) {
    if (bytes[k] != 0 || bytes[k + 1] != 0 || bytes[k + 2] != 1) continue;
    const auto code = static_cast<unsigned char>(bytes[k + 3]);
    if (code == 0x00) ++facts.pictures;
    if (code == 0xB3 && facts.width == 0) {
      const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[k + 4 + i]); };
      facts.width = b(0) << 4 | b(1) >> 4;
      facts.height = (b(1) & 15) << 8 | b(2);
    }
  }
  return facts;
}

struct TSource {
  const char* file;
  std::vector<std::string> args;  // the ffmpeg program's, before the output
  bool rotate = false;            // tagged as turned a quarter, as phones do
};

const std::vector<std::string> kPicture = {"-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=2"};
const std::vector<std::string> kSound = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:d=2"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const TSource kSources[] = {
    {"h264.mp4", Join({kPicture, kSound, {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "3", "-c:a", "aac"}})},
    {"vp9.webm",
     Join({kPicture, kSound,
           {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k", "-c:a", "libopus"}})},
    {"silent.mp4", Join({kPicture, {"-c:v", "libx264", "-preset", "ultrafast"}})},
    {"phone.mp4", Join({kPicture, kSound, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}}), true},
};

class SelvikEncodeTest : public testing::FfmpegTest {
 protected:

  std::string Make(const TSource& source) {
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y"};
    args.insert(args.end(), source.args.begin(), source.args.end());
    args.push_back(source.rotate ? Path("unturned.mp4") : Path(source.file));
    auto run = RunProgram(ffmpeg_, args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    if (source.rotate) {
      run = RunProgram(ffmpeg_, {"-loglevel", "error", "-i", Path("unturned.mp4"), "-c", "copy",
                                 "-metadata:s:v:0", "rotate=90", Path(source.file)});
      EXPECT_EQ(run.exit_code, 0) << run.err;
      std::remove(Path("unturned.mp4").c_str());
    }
    return Path(source.file);
  }

  testing::TRunResult Selvik(const std::vector<std::string>& args, testing::TRunOptions options = {}) {
    options.cwd = dir_;
    return RunProgram(SELVIK_BINARY, args, options);
  }

  // The file checks clean and splits back into a video stream of the
  // header's frame count, 256x192.
  void ExpectPlayable(const std::string& dpg, const std::string& version = "DPG2") {
    SCOPED_TRACE(dpg);
    const TCheckResult check = CheckDPGFile(dpg);
    ASSERT_FALSE(check.HasErrors());
    ASSERT_NE(check.version, nullptr);
    EXPECT_EQ(check.version->name, version);
    ExtractBlock([](const std::string&) {}, "Movie", dpg, dpg + ".m1v", check.header.MovieDataStart, check.header.MovieDataSize);
    const TVideoFacts video = ScanVideo(ReadAll(dpg + ".m1v"));
    std::remove((dpg + ".m1v").c_str());
    EXPECT_EQ(video.pictures, check.header.TotalFrame);
    EXPECT_GT(video.pictures, 40);  // 2 s at 24 a second
    EXPECT_EQ(video.width, 256);
    EXPECT_EQ(video.height, 192);
  }

};

TEST_F(SelvikEncodeTest, EachSourceBecomesACheckedDPGFile) {
  for (const TSource& source : kSources) {
    SCOPED_TRACE(source.file);
    Make(source);
    const auto run = Selvik({source.file});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string dpg = Path(std::string(source.file).substr(0, std::string(source.file).find('.')) + ".dpg");
    ExpectPlayable(dpg);
    EXPECT_NE(run.out.find("Wrote " + std::string(source.file).substr(0, std::string(source.file).find('.'))),
              std::string::npos) << run.out;
    EXPECT_EQ(Files(), std::vector<std::string>({ExtractFileName(dpg), source.file}));
    std::remove(dpg.c_str());
    std::remove(Path(source.file).c_str());
  }
}

TEST_F(SelvikEncodeTest, Dpg4TakesItsThumbnailFromTheVideo) {
  Make(kSources[0]);
  const auto run = Selvik({"--dpg", "4", "--json", "-o", "four.dpg", "h264.mp4"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["thumbnail"], "picture");
  // The picture at 10 % (0.2 s of 2 s at 24 a second), as the step says.
  EXPECT_NE(run.err.find("Thumbnail from picture 6 of 48."), std::string::npos) << run.err;
  EXPECT_EQ(json["check"], "passed");
  EXPECT_EQ(json["frames"], json["header"]["total_frame"]);
  ExpectPlayable(Path("four.dpg"), "DPG4");
}

// A size is met by the whole file (header, audio, GOP list and thumbnail
// counted), and filled; one too small for the video is refused by name.
TEST_F(SelvikEncodeTest, ASizeIsMetByTheWholeFile) {
  const auto make = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i",
                                         "mandelbrot=s=640x360:r=25,noise=alls=12:allf=t+u,format=yuv420p", "-t",
                                         "4", "-c:v", "libx264", "-preset", "ultrafast", Path("busy.mp4")});
  ASSERT_EQ(make.exit_code, 0) << make.err;
  for (const char* version : {"2", "4"}) {
    SCOPED_TRACE(version);
    const auto run = Selvik({"--size", "260K", "--dpg", version, "--json", "busy.mp4"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto size = std::filesystem::file_size(Path("busy.dpg"));
    EXPECT_LE(size, 260u * 1024);
    EXPECT_GE(size, 260u * 1024 * 97 / 100);
  }
  const auto run = Selvik({"--size", "60K", "busy.mp4"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("busy.mp4\". The size asked for leaves"), std::string::npos) << run.err;
}

// Subtitles beside the video are burned in and named; a file that is not
// UTF-8 needs its encoding; --no-subtitles leaves them out.
TEST_F(SelvikEncodeTest, TakesTheSubtitlesBesideTheVideo) {
  Make(kSources[2]);
  std::ofstream(Path("silent.fr.srt"), std::ios::binary) << "1\n00:00:00,500 --> 00:00:01,000\nD\xE9j\xE0 vu\n\n";
  struct TRow {
    std::vector<std::string> args;
    int exit_code;
    std::string says;  // in the summary or the error
  };
  const TRow rows[] = {
      {{"silent.mp4"}, 1, Path("silent.fr.srt") + "\". They are not UTF-8; name their encoding"},
      {{"--subtitle-charset", "CP1252", "silent.mp4"}, 0, "2.0 s, subtitles silent.fr.srt, silent audio"},
      {{"--no-subtitles", "silent.mp4"}, 0, "2.0 s, silent audio"},
      {{"--subtitle-track", "0", "silent.mp4"}, 1, "It has no subtitle track 0."},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.args.front());
    const auto run = Selvik(row.args);
    EXPECT_EQ(run.exit_code, row.exit_code) << run.err;
    EXPECT_NE((run.out + run.err).find(row.says), std::string::npos) << run.out << run.err;
  }
}

// The cue of a UTF-8 SRT, in UTF-16 with its byte-order mark.
std::string Utf16(const std::u16string& text, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = char(unit >> 8), low = char(unit & 0xFF);
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// Subtitles FFmpeg reads only with help are drawn as the same cue in a
// UTF-8 SRT: UTF-16 by its byte-order mark (a charset named as well
// changes nothing), CP1252 named, WebVTT with a style sheet.  Subtitles
// that draw nothing say so and are not named as burned in; those that
// can't be read say why.
TEST_F(SelvikEncodeTest, SubtitlesAreDrawnOrSayWhyNot) {
  Make(kSources[2]);
  const std::u16string cue = u"00:00:00,500 --> 00:00:01,000\nD\u00E9j\u00E0 vu\n\n";
  const std::u16string vtt = u"WEBVTT\n\n00:00:00.500 --> 00:00:01.000\nD\u00E9j\u00E0 vu\n\n";
  const std::pair<const char*, std::string> files[] = {
      {"utf8.srt", "1\n00:00:00,500 --> 00:00:01,000\nD\xC3\xA9j\xC3\xA0 vu\n\n"},
      {"le.srt", Utf16(u"1\n" + cue, false)},
      {"be.srt", Utf16(u"1\n" + cue, true)},
      {"le.vtt", Utf16(vtt, false)},
      {"style.vtt", "WEBVTT\n\nSTYLE\n::cue {\n  color: yellow;\n}\n\n"
                    "00:00:00.500 --> 00:00:01.000\nD\xC3\xA9j\xC3\xA0 vu\n\n"},
      {"region.vtt", "WEBVTT\r\n\r\nREGION\r\nid:low\r\n\r\nSTYLE \r\n::cue { color: red; }\r\n\r\n"
                     "00:00:00.500 --> 00:00:01.000\r\nD\xC3\xA9j\xC3\xA0 vu\r\n\r\n"},
      {"late.srt", "1\n00:00:05,000 --> 00:00:06,000\nToo late\n\n"},
      {"cp1252.srt", "1\n00:00:00,500 --> 00:00:01,000\nD\xE9j\xE0 vu\n\n"},
      {"sjis.srt", "1\n00:00:00,500 --> 00:00:01,000\n\x93\xFA\x96\x7B\xFF\n\n"},  // no character at its end
  };
  for (const auto& [name, bytes] : files) std::ofstream(Path(name), std::ios::binary) << bytes;
  // Segments of a Blu-ray subtitle stream whose contents are garbage.
  std::string sup;
  for (int k = 0; k < 8; ++k) {
    sup += std::string("PG\0\0\xAF\xC8\0\0\0\0", 10) + char("\x16\x17\x15\x80"[k % 4]) + std::string("\0\x14", 2);
    for (int i = 0; i < 20; ++i) sup += char(i * 37 + k);
  }
  std::ofstream(Path("corrupt.sup"), std::ios::binary) << sup;
  // CP1252 text as far as selvik looks, then zeros (a hole) past the size
  // of any subtitles.
  std::ofstream(Path("huge.srt"), std::ios::binary) << std::string(1 << 17, '\n') + "D\xE9j\xE0 vu\n";
  std::filesystem::resize_file(Path("huge.srt"), (64 << 20) + 1);
  ASSERT_EQ(mkdir(Path("folder.srt").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(Path("fifo.srt").c_str(), 0600), 0);

  ASSERT_EQ(Selvik({"--no-subtitles", "-o", "plain.dpg", "silent.mp4"}).exit_code, 0);
  ASSERT_EQ(Selvik({"--subtitles", "utf8.srt", "-o", "utf8.dpg", "silent.mp4"}).exit_code, 0);
  ASSERT_NE(ReadAll(Path("utf8.dpg")), ReadAll(Path("plain.dpg")));
  enum class TOutput { None, LikeUtf8, Plain };
  struct TRow {
    std::vector<std::string> args;
    int exit_code;
    std::string says;  // in the summary, a warning or the error
    TOutput output;
  };
  const TRow rows[] = {
      {{"--subtitles", "le.srt"}, 0, "2.0 s, subtitles le.srt, silent audio", TOutput::LikeUtf8},
      {{"--subtitles", "be.srt"}, 0, "2.0 s, subtitles be.srt, silent audio", TOutput::LikeUtf8},
      {{"--subtitles", "le.srt", "--subtitle-charset", "UTF-16"}, 0, "subtitles le.srt", TOutput::LikeUtf8},
      {{"--subtitles", "le.vtt"}, 0, "subtitles le.vtt", TOutput::LikeUtf8},
      {{"--subtitles", "style.vtt"}, 0, "subtitles style.vtt", TOutput::LikeUtf8},
      {{"--subtitles", "region.vtt"}, 0, "subtitles region.vtt", TOutput::LikeUtf8},
      {{"--subtitles", "corrupt.sup"}, 0, "warning: No subtitle of corrupt.sup was drawn", TOutput::Plain},
      {{"--subtitles", "late.srt"}, 0, "warning: No subtitle of late.srt was drawn", TOutput::Plain},
      {{"--subtitles", "cp1252.srt", "--subtitle-charset", "CP1252"}, 0, "subtitles cp1252.srt", TOutput::LikeUtf8},
      {{"--subtitles", "sjis.srt", "--subtitle-charset", "SHIFT_JIS"}, 1, "sjis.srt\". Line 3 is not valid SHIFT_JIS.",
       TOutput::None},
      {{"--subtitles", "huge.srt", "--subtitle-charset", "CP1252"}, 1, "huge.srt\". They are larger than 64 MiB.",
       TOutput::None},
      {{"--subtitles", "cp1252.srt", "--subtitle-charset", "NO-SUCH-SET"}, 1,
       "cp1252.srt\". \"NO-SUCH-SET\" is an unknown character set.", TOutput::None},
      {{"--subtitles", "folder.srt"}, 1, "folder.srt\". Is a directory", TOutput::None},
      {{"--subtitles", "fifo.srt"}, 1, "fifo.srt\". Not a regular file", TOutput::None},
      {{"--subtitles", "silent.mp4"}, 1, "silent.mp4\". It has no subtitle track.", TOutput::None},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.args[1] + (row.args.size() > 2 ? " " + row.args[3] : ""));
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-o", "out.dpg", "silent.mp4"});
    const auto run = Selvik(args);
    EXPECT_EQ(run.exit_code, row.exit_code) << run.err;
    EXPECT_NE((run.out + run.err).find(row.says), std::string::npos) << run.out << run.err;
    if (row.output == TOutput::Plain) {
      EXPECT_TRUE(ReadAll(Path("out.dpg")) == ReadAll(Path("plain.dpg"))) << "not as with --no-subtitles";
      EXPECT_EQ(run.out.find("subtitles"), std::string::npos) << run.out;
    }
    if (row.output == TOutput::LikeUtf8) {
      EXPECT_TRUE(ReadAll(Path("out.dpg")) == ReadAll(Path("utf8.dpg"))) << "not as the UTF-8 SRT";
      EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    }
    std::remove(Path("out.dpg").c_str());
  }
}

// Subtitles beside the video are found whatever the case of their
// extension.
TEST_F(SelvikEncodeTest, FindsSubtitlesBesideTheVideoInAnyCase) {
  Make(kSources[2]);
  for (const char* name : {"silent.SRT", "silent.Vtt", "silent.en.SRT"}) {
    SCOPED_TRACE(name);
    const bool vtt = std::string(name).ends_with("tt");
    std::ofstream(Path(name), std::ios::binary)
        << (vtt ? "WEBVTT\n\n00:00:00.500 --> 00:00:01.000\nHELLO\n\n" : "1\n00:00:00,500 --> 00:00:01,000\nHELLO\n\n");
    const auto run = Selvik({"silent.mp4"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find(std::string("subtitles ") + name + ","), std::string::npos) << run.out;
    std::remove(Path(name).c_str());
  }
}

// Burned-in subtitles, seen in the pictures: a plain grey video with one
// line due from 0.5 s to 1.2 s.
class SubtitlePixelsTest : public SelvikEncodeTest {
 protected:
  // The plain video and a subtitle file, muxed by the ffmpeg program with
  // extra_args (codecs, attachments) into file.
  void MakeVideoWith(const std::string& subtitles, const std::vector<std::string>& extra_args,
                     const std::string& file) {
    std::vector<std::string> args = {"-loglevel", "error", "-f", "lavfi", "-i", "color=c=gray:s=320x240:r=25:d=2",
                                     "-i", Path(subtitles), "-map", "0", "-map", "1", "-c:v", "libx264",
                                     "-preset", "ultrafast"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    args.push_back(Path(file));
    const auto run = RunProgram(ffmpeg_, args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }

  // For each picture of the DPG file made from input with its first
  // subtitle track, how many pixels stand out from the grey (from its
  // corner, where no text goes): the subtitles drawn.
  std::vector<int> MarkedPixels(const std::string& input, const std::vector<std::string>& env = {}) {
    testing::TRunOptions options;
    options.env = env;
    const auto run = Selvik({"--subtitle-track", "0", "-o", "out.dpg", input}, options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const TCheckResult check = CheckDPGFile(Path("out.dpg"));
    ExtractBlock([](const std::string&) {}, "Movie", Path("out.dpg"), Path("out.m1v"), check.header.MovieDataStart,
                 check.header.MovieDataSize);
    const auto decode = RunProgram(ffmpeg_, {"-loglevel", "error", "-y", "-i", Path("out.m1v"), "-f", "rawvideo",
                                             "-pix_fmt", "gray", Path("out.gray")});
    EXPECT_EQ(decode.exit_code, 0) << decode.err;
    const std::string pixels = ReadAll(Path("out.gray"));
    constexpr std::size_t kPicture = 256 * 192;
    std::vector<int> marked;
    for (std::size_t at = 0; at + kPicture <= pixels.size(); at += kPicture) {
      const int grey = static_cast<unsigned char>(pixels[at]);
      int count = 0;
      for (std::size_t k = at; k < at + kPicture; ++k) count += std::abs(static_cast<unsigned char>(pixels[k]) - grey) > 40;
      marked.push_back(count);
    }
    return marked;
  }

  // Text in the pictures well within its time, none well outside it (the
  // output has 24 pictures a second).
  static void ExpectShownOnlyWhileDue(const std::vector<int>& marked) {
    ASSERT_GE(marked.size(), 40u);
    for (std::size_t k = 0; k < marked.size(); ++k) {
      const double seconds = k / 24.0;
      if (seconds > 0.6 && seconds < 1.1) {
        EXPECT_GT(marked[k], 200) << "picture " << k;
      } else if (seconds < 0.4 || seconds > 1.3) {
        EXPECT_EQ(marked[k], 0) << "picture " << k;
      }
    }
  }
};

// An ASS track is drawn with the font attached to the Matroska file: with
// the system's fonts out of sight, the attached one alone draws the text,
// and without it nothing is drawn.
TEST_F(SubtitlePixelsTest, AnAssTrackIsDrawnWithTheFontAttachedToTheFile) {
  const std::pair<const char*, const char*> fonts[] = {
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVu Sans"},
      {"/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", "IPAGothic"},
  };
  const auto font = std::find_if(std::begin(fonts), std::end(fonts),
                                 [](const auto& f) { return std::filesystem::exists(f.first); });
  if (font == std::end(fonts)) GTEST_SKIP() << "no TrueType font to attach";
  std::ofstream(Path("line.ass"), std::ios::binary)
      << "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n[V4+ Styles]\n"
         "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
         "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
         "MarginL, MarginR, MarginV, Encoding\n"
      << "Style: Default," << font->second
      << ",40,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1\n\n"
         "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
         "Dialogue: 0,0:00:00.50,0:00:01.20,Default,,0,0,0,,WWWW\n";
  MakeVideoWith("line.ass", {"-c:s", "copy", "-attach", font->first, "-metadata:s:t", "mimetype=application/x-truetype-font"},
                "attached.mkv");
  MakeVideoWith("line.ass", {"-c:s", "copy"}, "bare.mkv");
  std::ofstream(Path("no-fonts.conf"))
      << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig><cachedir>"
      << Path("font-cache") << "</cachedir></fontconfig>\n";
  // With no font at all, fontconfig leaks a font set of its own; the
  // sanitizer build is told to pass over it (other builds ignore this).
  std::ofstream(Path("fontconfig.supp")) << "leak:libfontconfig.so\n";
  const std::vector<std::string> no_system_fonts = {"FONTCONFIG_FILE=" + Path("no-fonts.conf"),
                                                    "LSAN_OPTIONS=suppressions=" + Path("fontconfig.supp")};
  ExpectShownOnlyWhileDue(MarkedPixels("attached.mkv", no_system_fonts));
  const std::vector<int> bare = MarkedPixels("bare.mkv", no_system_fonts);
  ASSERT_GE(bare.size(), 40u);
  EXPECT_EQ(*std::max_element(bare.begin(), bare.end()), 0);
}

// An MP4's timed text is drawn in the pictures while it is due, and only
// then.
TEST_F(SubtitlePixelsTest, AnMp4TimedTextTrackIsDrawnWhileItIsDue) {
  std::ofstream(Path("line.srt"), std::ios::binary) << "1\n00:00:00,500 --> 00:00:01,200\nWWWW\n\n";
  MakeVideoWith("line.srt", {"-c:s", "mov_text"}, "timed.mp4");
  ExpectShownOnlyWhileDue(MarkedPixels("timed.mp4"));
}

// --outdir puts every output there; a folder that isn't is refused.
TEST_F(SelvikEncodeTest, OutdirTakesEveryOutput) {
  Make(kSources[2]);
  std::filesystem::create_directory(Path("out"));
  auto run = Selvik({"--outdir", "out", "--start", "0:00.5", "--duration", "1", "silent.mp4"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(CheckDPGFile(Path("out/silent.dpg")).header.TotalFrame, 24);
  EXPECT_FALSE(std::filesystem::exists(Path("silent.dpg")));
  run = Selvik({"--outdir", "missing", "silent.mp4"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("missing\". No such file or directory"), std::string::npos) << run.err;
}

// Pictures that would take much memory are refused before their pixels
// are read: a PPM whose header claims more than the file holds, and
// pictures over the stated size (a PNG of a few kilobytes included).
TEST_F(SelvikEncodeTest, RefusesThumbnailBombsBeforeReadingThem) {
  std::ofstream(Path("huge.ppm"), std::ios::binary) << "P6\n16384 16384\n65535\n";
  std::ofstream(Path("claims.ppm"), std::ios::binary) << "P6\n7000 7000\n65535\n" << std::string(100, '\x7f');
  const auto run = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "color=c=gray:s=8000x8000",
                                        "-frames:v", "1", "-pix_fmt", "monob", Path("huge.png")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const struct {
    const char* file;
    const char* says;
  } rows[] = {
      {"huge.ppm", "at most 16384 pixels a side and 50 megapixels"},
      {"claims.ppm", "its pixels take 294000000 bytes, but only 100 follow the header"},
      {"huge.png", "at most 16384 pixels a side and 50 megapixels"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const testing::TChildResult child = testing::RunInChild([&] {
      const TRGBImage image = selvik::ReadImageFile(Path(row.file));
      return "read " + std::to_string(image.width) + "x" + std::to_string(image.height);
    });
    EXPECT_TRUE(child.finished);
    EXPECT_EQ(child.text.rfind("exception: ", 0), 0u) << child.text;
    EXPECT_NE(child.text.find(row.says), std::string::npos) << child.text;
    EXPECT_LT(child.peak_rss_mib, 64) << "MiB";
  }
}

// A bitrate the MPEG-1 buffer can't take at the frame rate is refused as
// a usage error, with the limit, before any input is read.
TEST_F(SelvikEncodeTest, RefusesABitrateTooHighForTheFrameRate) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } rows[] = {
      {{"--video-kbps", "9000", "none.mp4"}, "--video-kbps 9000 is too high for 24 pictures a second: at most 7864"},
      {{"--fps", "5", "--video-kbps", "2000", "none.mp4"}, "too high for 5 pictures a second: at most 1638"},
  };
  for (const auto& row : rows) {
    const auto run = Selvik(row.args);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
  }
}

// Times past what the encoder's clock holds (one ran for ever, filling the
// disk; one made a single picture) and sound bitrates that Layer II does
// not take in the channel mode are usage errors that name the limit.
TEST_F(SelvikEncodeTest, RefusesTimesAndSoundRatesOutOfTheirRange) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } rows[] = {
      {{"--start", "9223372036855", "none.mp4"},
       "invalid argument '9223372036855' for '--start' (at most 2300000000000 seconds"},
      {{"--end", "9999999999999999999", "none.mp4"}, "for '--end' (at most 2300000000000 seconds"},
      {{"--duration", "9999999999999999999", "none.mp4"}, "for '--duration' (at most 2300000000000 seconds"},
      {{"--start", "1:00", "--end", "640000000:00:00", "none.mp4"}, "for '--end' (at most"},
      {{"--audio-kbps", "32", "none.mp4"},
       "--audio-kbps 32 is no MPEG audio Layer II rate for stereo at 32000 Hz: 64, 96, 112, 128, 160, 192, 224, "
       "256, 320, 384 (32 only with --mono)"},
      {{"--audio-kbps", "384", "--mono", "none.mp4"},
       "--audio-kbps 384 is no MPEG audio Layer II rate for mono at 32000 Hz: 32, 48, 56, 64, 80, 96, 112, 128, "
       "160, 192"},
      {{"--audio-kbps", "100", "none.mp4"}, "--audio-kbps 100 is no MPEG audio Layer II rate for stereo"},
      {{"--audio-rate", "22050", "--audio-kbps", "192", "none.mp4"},
       "at 22050 Hz: 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160"},
  };
  for (const auto& row : rows) {
    const auto run = Selvik(row.args);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
  }
}

// A mono source at a rate that Layer II takes only for two channels is
// written in stereo, and the file checks without a finding.
TEST_F(SelvikEncodeTest, AMonoSourceAtATwoChannelRateChecksClean) {
  auto run = RunProgram(ffmpeg_, Join({{"-hide_banner", "-loglevel", "error"}, kPicture, kSound,
                                       {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-ac", "1",
                                        Path("mono.mp4")}}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  run = Selvik({"--json", "--audio-kbps", "256", "mono.mp4"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out)["audio"]["channels"], 2);
  const TCheckResult check = CheckDPGFile(Path("mono.dpg"));
  for (const TFinding& finding : check.findings)
    EXPECT_NE(finding.severity, TSeverity::Warning) << finding.id << ": " << finding.message;
  EXPECT_FALSE(check.HasErrors());
}

TEST_F(SelvikEncodeTest, TwoJobsMakeBothFilesInOrder) {
  Make(kSources[0]);
  Make(kSources[2]);
  const auto run = Selvik({"--jobs", "2", "--json", "h264.mp4", "silent.mp4"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0]["input"], "h264.mp4");
  EXPECT_EQ(json[1]["input"], "silent.mp4");
  EXPECT_EQ(json[1]["audio"]["from_source"], false);
  ExpectPlayable(Path("h264.dpg"));
  ExpectPlayable(Path("silent.dpg"));
}

TEST_F(SelvikEncodeTest, TheOutputIsAsReadableAsTheVideoNotAsItsTemporaries) {
  Make(kSources[2]);
  ASSERT_EQ(chmod(Path("silent.mp4").c_str(), 0644), 0);
  const mode_t old_mask = umask(022);
  const auto run = Selvik({"silent.mp4"});
  umask(old_mask);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  struct stat st;
  ASSERT_EQ(stat(Path("silent.dpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(SelvikEncodeTest, OneOutputForTwoInputsIsRefusedHoweverItIsSpelled) {
  Make(kSources[2]);
  std::filesystem::copy_file(Path("silent.mp4"), Path("silent.mkv"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"silent.mp4", "./silent.mp4"},
        std::vector<std::string>{"silent.mp4", Path("silent.mkv")}}) {
    const auto run = Selvik(args);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_NE(run.err.find("would both be written to"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(Path("silent.dpg")));
  }
}

// No input is written over, whichever name the output gives it: the
// subtitles named, those found beside the video, a link to them.
TEST_F(SelvikEncodeTest, TheSubtitlesAreNeverTheOutput) {
  Make(kSources[2]);
  const std::string subtitles = "1\n00:00:00,500 --> 00:00:01,000\nWords\n\n";
  std::ofstream(Path("silent.srt"), std::ios::binary) << subtitles;
  std::ofstream(Path("named.srt"), std::ios::binary) << subtitles;
  std::filesystem::create_symlink("named.srt", Path("link.srt"));
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* output;
  } rows[] = {
      {"the file named", {"--subtitles", "named.srt", "-o", "named.srt", "silent.mp4"}, "named.srt"},
      {"the file beside the video", {"-o", "silent.srt", "silent.mp4"}, "silent.srt"},
      {"another spelling", {"-o", "./silent.srt", Path("silent.mp4")}, "./silent.srt"},
      {"a link", {"--subtitles", "named.srt", "-o", "link.srt", "silent.mp4"}, "link.srt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto run = Selvik(row.args);
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.err.find("selvik: Cannot create file \"" + Path(row.output) + "\". It is the source file itself"),
              std::string::npos) << run.err;
    for (const char* file : {"silent.srt", "named.srt"})
      EXPECT_TRUE(ReadAll(Path(file)) == subtitles) << file << " is written over";
    EXPECT_EQ(Files(), std::vector<std::string>({"link.srt", "named.srt", "silent.mp4", "silent.srt"}));
  }
}

// Every name is a local file's, never a URL of FFmpeg's: a colon in the
// video's, the subtitles' and the thumbnail's names works, and a name that
// reads as a list of other files or as another file reads itself alone.
TEST_F(SelvikEncodeTest, AnyFileNameIsTheFileOfThatName) {
  Make(kSources[0]);
  auto made = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=1", "-c:v",
                                   "libx264", "-preset", "ultrafast", Path("one second.mp4")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  made = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=2", "-c:v",
                              "mpeg2video", "-f", "mpegts", Path("secret.ts")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  made = RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1",
                              Path("shot:1.png")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::filesystem::copy_file(Path("h264.mp4"), Path("ep1:final.mp4"));
  std::filesystem::copy_file(Path("one second.mp4"), Path("concat:secret.ts|secret.ts"));
  std::filesystem::copy_file(Path("one second.mp4"), Path("file:h264.mp4"));
  std::filesystem::copy_file(Path("shot:1.png"), Path("shot1.png"));
  std::ofstream(Path("shot%d.png")) << "not a picture\n";
  std::ofstream(Path("ep1:it's [1].srt"), std::ios::binary) << "1\n00:00:00,500 --> 00:00:01,000\nWords\n\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* output;     // nullptr: refused
    int frames;             // of the output: which video was read
    const char* subtitles;  // as the summary names them
    const char* error;      // else
  } rows[] = {
      {"colons", {"--normalize", "--subtitles", "ep1:it's [1].srt", "--dpg", "4", "--thumbnail", "shot:1.png",
                  "ep1:final.mp4"}, "ep1:final.dpg", 48, "ep1:it's [1].srt", nullptr},
      {"a concatenation", {"concat:secret.ts|secret.ts"}, "concat:secret.ts|secret.dpg", 24, nullptr, nullptr},
      {"the file protocol", {"file:h264.mp4"}, "file:h264.dpg", 24, nullptr, nullptr},
      {"a web address", {"-o", "web.dpg", "http://localhost:9/clip.mp4"}, nullptr, 0, nullptr,
       "http://localhost:9/clip.mp4\". No such file or directory"},
      {"a pattern of pictures", {"--dpg", "4", "--thumbnail", "shot%d.png", "-o", "pattern.dpg", "one second.mp4"},
       nullptr, 0, nullptr, "shot%d.png\". "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto run = Selvik(Join({{"--json"}, row.args}));
    if (row.output == nullptr) {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_NE(run.err.find(row.error), std::string::npos) << run.err;
      continue;
    }
    EXPECT_EQ(run.exit_code, 0) << run.err;
    if (run.exit_code != 0) continue;
    EXPECT_EQ(CheckDPGFile(Path(row.output)).header.TotalFrame, row.frames);
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["subtitles"], row.subtitles ? nlohmann::json(row.subtitles) : nlohmann::json(nullptr));
  }
  EXPECT_FALSE(std::filesystem::exists(Path("web.dpg")));
  EXPECT_FALSE(std::filesystem::exists(Path("pattern.dpg")));
}

TEST_F(SelvikEncodeTest, AFailedInputLeavesNothingBehind) {
  const std::string clip = ReadAll(Make(kSources[0]));
  std::ofstream(Path("notes.mp4")) << "shopping list\n";
  std::ofstream(Path("cut.mp4"), std::ios::binary) << clip.substr(0, clip.size() / 3);
  struct TRow {
    const char* name;
    std::vector<std::string> args;
    long file_size_limit;
    const char* message;  // in the error, beside the file's name
  };
  const TRow rows[] = {
      {"not a video", {"notes.mp4"}, -1, "notes.mp4"},
      {"a truncated file", {"cut.mp4"}, -1, "cut.mp4"},
      {"a full disk", {"h264.mp4"}, 30000, "h264.dpg\". File too large"},
      {"the output is the input", {"h264.mp4", "-o", "h264.mp4"}, -1, "h264.mp4"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TRunOptions options;
    options.file_size_limit = row.file_size_limit;
    const auto run = Selvik(row.args, options);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Cannot"), run.err.find("selvik: ") + 8) << run.err;
    EXPECT_EQ(Files(), std::vector<std::string>({"cut.mp4", "h264.mp4", "notes.mp4"}));
    EXPECT_EQ(ReadAll(Path("h264.mp4")), clip);
  }
}

// A run killed half-way through its encode (SIGKILL: nothing runs on its
// way out) leaves its streams' temporaries; the next run in the folder
// removes them, at once.
TEST_F(SelvikEncodeTest, TheNextRunRemovesWhatAKilledRunLeft) {
  const auto made = RunProgram(ffmpeg_, {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                         "testsrc2=s=320x240:d=60", "-f", "lavfi", "-i", "sine=d=60",
                                         "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                                         Path("long.mp4")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const pid_t killed = fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (chdir(dir_.c_str()) != 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
    execl(SELVIK_BINARY, "selvik", "long.mp4", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Killed once both streams have something written.
  auto streams_written = [&] {
    int written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      if (entry.path().filename().string().starts_with(".selvik-") && entry.file_size() > 0) ++written;
    return written == 2;
  };
  int status = 0;
  pid_t ended = 0;
  while (!streams_written() && (ended = waitpid(killed, &status, WNOHANG)) == 0) usleep(10000);
  ASSERT_EQ(ended, 0) << "the run ended before it could be killed, status " << status;
  kill(killed, SIGKILL);
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_EQ(Files().size(), 3u);

  Make(kSources[2]);
  const auto run = Selvik({"silent.mp4"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Files(), std::vector<std::string>({"long.mp4", "silent.dpg", "silent.mp4"}));
}

TEST_F(SelvikEncodeTest, TheEncoderIsLoadedOnlyToEncodeAndOnlyFromItsOwnBuild) {
  // The installed layout without the encoder: bin/selvik alone.
  std::filesystem::create_directories(Path("bin"));
  std::filesystem::copy_file(SELVIK_BINARY, Path("bin/selvik"));
  Make(kSources[0]);
  auto run = RunProgram(ffmpeg_, {"-loglevel", "error", "-i", Path("h264.mp4"), "-s", "256x192", "-c:v",
                                  "mpeg1video", "-f", "mpeg1video", Path("v.m1v"), "-c:a", "mp2", "-ar", "32000",
                                  "-f", "mp2", Path("a.mp2")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  testing::TRunOptions in_folder;
  in_folder.cwd = dir_;
  const auto selvik = [&](const std::vector<std::string>& args) {
    return RunProgram(Path("bin/selvik"), args, in_folder);
  };

  // Joining streams needs no encoder.
  run = selvik({"--mux", "v.m1v", "a.mp2", "-o", "joined.dpg"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  ExpectPlayable(Path("joined.dpg"));

  // A video is refused with the reason, and leaves nothing behind.
  run = selvik({"h264.mp4"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("selvik: Cannot load the encoder: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("libdpg_encoder.so: cannot open shared object file"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(Path("h264.dpg")));

  // So is an encoder of another build: it is never called.
  const std::filesystem::path module = Path("bin") + "/" + ENCODER_MODULE_RELATIVE_PATH;
  std::filesystem::create_directories(module.parent_path());
  std::filesystem::copy_file(STALE_MODULE, module);
  run = selvik({"h264.mp4"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("is of another build (interface 0.0-stale, not "), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(Path("h264.dpg")));
}

}  // namespace
}  // namespace dpg
