// selvik's joining and repair, on files made from real MPEG streams
// (tests/data): round trips through korvan's split, the faults that
// converters write, version changes and the streams it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "dpg_check.h"
#include "dpg_fixture.h"
#include "dpg_writer.h"
#include "errors.h"
#include "file_stream.h"
#include "convert.h"
#include "korvan_MainWin.h"
#include "mux.h"
#include "option_values.h"
#include "repair.h"
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "syscalls.h"
#endif

namespace dpg {
namespace {

using fixture::ReadFile;
using fixture::WriteFile;
using namespace std::string_literals;

// One second of 256x192 video at 24 frames per second, 4 groups of 6
// pictures; half a second of 32 kHz Layer II audio, 14 frames of 144 bytes.
const std::string kVideo = ReadFile(DPG_TEST_DATA "/clip.m1v");
const std::string kAudio = ReadFile(DPG_TEST_DATA "/clip.mp2");
constexpr std::int32_t kPictures = 24;

std::string Int32(std::int32_t value) { return fixture::HeaderBytes("", {value}); }

std::string GOPList(const std::vector<std::int32_t>& frames, const std::vector<std::int32_t>& offsets) {
  std::string list;
  for (std::size_t i = 0; i < frames.size(); ++i) list += Int32(frames[i]) + Int32(offsets[i]);
  return list;
}

// The clip's GOP list as it should be: groups start at pictures 0, 6, 12
// and 18, at these offsets of the video.
const std::string kGOPList = GOPList({0, 6, 12, 18}, {0, 2563, 5119, 7673});

// A DPG file as a converter might write it: header fields that can be set
// wrong, and bytes that belong to no block.
struct TFile {
  int version = 2;
  std::int32_t frames = kPictures, rate_raw = 24 * 256, sound_rate = 32000;
  std::string thumbnail;  // DPG4's block
  std::string before_audio, between, after;  // bytes in no block
  std::string audio = kAudio, video = kVideo;
  std::string gop_list = kGOPList;
  std::int32_t start_shift = 0;   // added to both block starts
  std::int32_t audio_size_extra = 0, video_size_extra = 0;
  std::optional<std::size_t> header_length;  // written instead of the version's
  std::int32_t gop_size_override = -1;
  std::optional<std::int32_t> gop_start_in_video;  // the GOP list's start, inside the video

  std::string Bytes() const {
    const TDPGVersion& v = *DPGVersionNumber(version);
    const auto header = static_cast<std::int32_t>(v.header_length + thumbnail.size());
    const auto audio_start = header + static_cast<std::int32_t>(before_audio.size());
    const auto audio_size = static_cast<std::int32_t>(audio.size());
    const auto video_start = audio_start + audio_size + static_cast<std::int32_t>(between.size());
    const auto video_size = static_cast<std::int32_t>(video.size());
    std::vector<std::int32_t> fields = {frames, rate_raw, sound_rate, 0,
                                        audio_start + start_shift, audio_size + audio_size_extra,
                                        video_start + start_shift, video_size + video_size_extra};
    if (v.has_gop_list) {
      fields.push_back(video_start + gop_start_in_video.value_or(video_size));
      fields.push_back(gop_size_override >= 0 ? gop_size_override : static_cast<std::int32_t>(gop_list.size()));
    }
    if (v.pixel_format_offset) fields.push_back(3);
    std::string bytes = fixture::HeaderBytes(v.name, fields);
    bytes.resize(header_length.value_or(v.header_length), '\0');
    if (header_length > v.header_length) bytes.replace(v.header_length, 4, Int32(3));
    return bytes + thumbnail + before_audio + audio + between + video +
           (v.has_gop_list ? gop_list : "") + after;
  }
};

std::string WellFormed(int version) {
  TFile file;
  file.version = version;
  return file.Bytes();
}

std::vector<std::string> Errors(const std::string& path) {
  std::vector<std::string> ids;
  for (const TFinding& f : CheckDPGFile(path).findings)
    if (f.severity != TSeverity::Info) ids.push_back(f.id);
  return ids;
}

class SelvikTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    WriteFile(Path("clip.m1v"), kVideo);
    WriteFile(Path("clip.mp2"), kAudio);
  }

  // korvan's split of a file, into NAME.mp2 and NAME.m1v beside it.
  void Split(const std::string& path) {
    const TStatusProc quiet = [](const std::string&) {};
    TDPGHeader header;
    std::uint64_t size = 0;
    {
      TFileStream stream(path, fmOpenRead | fmShareDenyWrite);
      ReadHeader(stream, header, size, false);
    }
    ExtractBlock(quiet, "Audio", path, path + ".mp2", header.AudioDataStart, header.AudioDataSize);
    ExtractBlock(quiet, "Movie", path, path + ".m1v", header.MovieDataStart, header.MovieDataSize);
  }
};

TEST_F(SelvikTest, SplitThenJoinedGivesTheSameFile) {
  struct Row {
    int version;
    std::int32_t frames, rate_raw;
  };
  // Rates that the report shows rounded; a count that differs from the video's.
  for (const Row& row : {Row{0, 24, 25 * 256}, Row{1, 30, 6138}, Row{2, 24, 3840}}) {
    TFile file;
    file.version = row.version;
    file.frames = row.frames;
    file.rate_raw = row.rate_raw;
    WriteFile(Path("in.dpg"), file.Bytes());
    Split(Path("in.dpg"));
    char shown[32];  // as the report shows the rate
    std::snprintf(shown, sizeof shown, "%.4f", row.rate_raw / 256.0);
    selvik::TMuxOptions options;
    options.version = row.version;
    options.fps = std::strtod(shown, nullptr);
    options.frames = row.frames;
    const auto result = selvik::MuxDPG(Path("in.dpg.m1v"), Path("in.dpg.mp2"), Path("out.dpg"), options);
    EXPECT_EQ(ReadFile(Path("out.dpg")), file.Bytes()) << "DPG" << row.version;
    EXPECT_EQ(result.file_size, file.Bytes().size());
  }
}

TEST_F(SelvikTest, JoinsEveryVersionIntoAFileThatChecksCleanAndSplitsBack) {
  for (int version = 0; version <= 4; ++version) {
    selvik::TMuxOptions options;
    options.version = version;
    const auto result = selvik::MuxDPG(Path("clip.m1v"), Path("clip.mp2"), Path("clip.dpg"), options);
    EXPECT_EQ(Errors(Path("clip.dpg")), std::vector<std::string>{}) << "DPG" << version;
    EXPECT_EQ(result.header.TotalFrame, kPictures);
    EXPECT_EQ(result.gop_entries, version >= 2 ? 4u : 0u);
    if (version <= 2) {
      EXPECT_EQ(ReadFile(Path("clip.dpg")), WellFormed(version));
    }
    TDPGHeader header;
    {
      TFileStream stream(Path("clip.dpg"), fmOpenRead);
      std::uint64_t size = 0;
      ReadHeader(stream, header, size, false);
    }
    const std::string bytes = ReadFile(Path("clip.dpg"));
    EXPECT_EQ(bytes.substr(header.AudioDataStart, header.AudioDataSize), kAudio);
    EXPECT_EQ(bytes.substr(header.MovieDataStart, header.MovieDataSize), kVideo);
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.dpg", "clip.m1v", "clip.mp2"}));
}

struct TRepairRow {
  const char* name;
  std::function<void(TFile&)> break_it;
  int version;  // of the file and of its repair
  std::vector<std::string> corrected;  // the fields reported
  std::function<void(TFile&)> streams = {};  // other streams than the clip's, in both files
};

void PrintTo(const TRepairRow& row, std::ostream* os) { *os << row.name; }

class RepairTest : public SelvikTest, public ::testing::WithParamInterface<TRepairRow> {};

TEST_P(RepairTest, GivesTheWellFormedFile) {
  const TRepairRow& row = GetParam();
  TFile file;
  file.version = row.version;
  if (row.streams) row.streams(file);
  const std::string well_formed = file.Bytes();
  row.break_it(file);
  WriteFile(Path("broken.dpg"), file.Bytes());
  const auto result = selvik::RepairDPG(Path("broken.dpg"), "", {});
  ASSERT_TRUE(result.written);
  EXPECT_EQ(result.output_path, Path("broken.fixed.dpg"));
  EXPECT_EQ(ReadFile(Path("broken.fixed.dpg")), well_formed);
  EXPECT_EQ(Errors(Path("broken.fixed.dpg")), std::vector<std::string>{});
  std::vector<std::string> fields;
  for (const auto& c : result.corrections) fields.push_back(c.field);
  EXPECT_EQ(fields, row.corrected);
  EXPECT_EQ(ReadFile(Path("broken.dpg")), file.Bytes());  // the input is left as it was
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RepairTest,
    ::testing::Values(
        // A DPG1 header without its pixel format: every start 4 bytes late.
        TRepairRow{"Dpg1WithoutPixelFormat", [](TFile& f) { f.header_length = 36; }, 1,
                   {"pixel format", "file size"}},
        // A DPG0 header with a pixel format: every start 4 bytes early.
        TRepairRow{"Dpg0WithPixelFormat", [](TFile& f) { f.header_length = 40; }, 0, {"file size"}},
        TRepairRow{"Dpg1StartsLate", [](TFile& f) { f.start_shift = 4; }, 1, {"audio start", "video start"}},
        // As though the header had 36 bytes: the audio's start is the pixel
        // format's field, the real frames 4 bytes on.
        TRepairRow{"Dpg1StartsEarly", [](TFile& f) { f.start_shift = -4; }, 1, {"audio start", "video start"}},
        TRepairRow{"VideoPastTheEnd", [](TFile& f) { f.video_size_extra = 100; }, 1, {"video size"}},
        // Past the end, and over the GOP list that follows.
        TRepairRow{"Dpg2VideoPastTheEnd", [](TFile& f) { f.video_size_extra = 64; }, 2, {"video size"}},
        // Bytes after the last frame that the audio's size counts in.
        TRepairRow{"JunkAfterTheAudio",
                   [](TFile& f) {
                     f.between = std::string(100, '\0');
                     f.audio_size_extra = 100;
                   },
                   0, {"audio size", "video start", "file size"}},
        TRepairRow{"WrongFrameCount", [](TFile& f) { f.frames = 254; }, 2, {"frame count"}},
        // Only the list's start is wrong, and it points at zero stuffing
        // before the second sequence header: (0, 0) there is no GOP list.
        TRepairRow{"GOPListStartAtStuffingZeros", [](TFile& f) { f.gop_start_in_video = 2563; }, 2,
                   {"GOP list"},
                   [](TFile& f) {
                     f.video = kVideo.substr(0, 2563) + std::string(8, '\0') + kVideo.substr(2563);
                     f.gop_list = GOPList({0, 6, 12, 18}, {0, 2571, 5127, 7681});
                   }},
        TRepairRow{"WrongSoundRate", [](TFile& f) { f.sound_rate = 44100; }, 2, {"sound rate"}},
        TRepairRow{"MissingGOPList", [](TFile& f) { f.gop_list.clear(); }, 2, {"GOP list", "file size"}},
        TRepairRow{"EmptyGOPListWithEntriesAfter", [](TFile& f) { f.gop_size_override = 0; }, 2,
                   {"GOP list"}},
        // Numbered from the second entry on as one converter numbers them.
        TRepairRow{"WrongGOPList", [](TFile& f) { f.gop_list = GOPList({0, 6, 18, 30}, {0, 2563, 5119, 7673}); },
                   2, {"GOP list"}},
        TRepairRow{"StrayBytes",
                   [](TFile& f) {
                     f.before_audio = "junk";
                     f.between = std::string(7, '\xFF');
                     f.after = "trailing";
                   },
                   1, {"audio start", "video start", "file size"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelvikTest, AWellFormedFileNeedsNoRepair) {
  for (int version : {0, 1, 2}) {
    WriteFile(Path("clip.dpg"), WellFormed(version));
    const auto result = selvik::RepairDPG(Path("clip.dpg"), "", {});
    EXPECT_FALSE(result.written);
    EXPECT_EQ(result.corrections.size(), 0u);
    // Nor is an output that can't be made (here: the input) an error then.
    EXPECT_FALSE(selvik::RepairDPG(Path("clip.dpg"), Path("clip.dpg"), {}).written);
  }
  EXPECT_EQ(ReadFile(Path("clip.dpg")), WellFormed(2));
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.dpg", "clip.m1v", "clip.mp2"}));
}

// A red picture twice as wide as high, as a binary PPM.
std::string RedPPM() {
  std::string pixels;
  for (int i = 0; i < 8; ++i) pixels += "\xFF\x00\x00"s;
  return "P6\n# red\n4 2\n255\n" + pixels;
}

TEST_F(SelvikTest, ConvertsBetweenVersions) {
  WriteFile(Path("v1.dpg"), WellFormed(1));
  selvik::TRepairOptions to2;
  to2.version = 2;
  selvik::RepairDPG(Path("v1.dpg"), Path("v2.dpg"), to2);
  EXPECT_EQ(ReadFile(Path("v2.dpg")), WellFormed(2));

  WriteFile(Path("red.ppm"), RedPPM());
  selvik::TRepairOptions to4;
  to4.version = 4;
  to4.thumbnail_path = Path("red.ppm");
  const auto result = selvik::RepairDPG(Path("v2.dpg"), Path("v4.dpg"), to4);
  EXPECT_EQ(Errors(Path("v4.dpg")), std::vector<std::string>{});
  const std::string v4 = ReadFile(Path("v4.dpg"));
  const std::size_t thumbnail = DPGVersionNumber(4)->header_length;
  EXPECT_EQ(v4.substr(thumbnail, 4), "THM0");
  auto pixel = [&](int x, int y) {
    const std::size_t at = thumbnail + 4 + 2 * (static_cast<std::size_t>(y) * kThumbnailWidth + x);
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(v4[at]) | static_cast<std::uint8_t>(v4[at + 1]) << 8);
  };
  // Scaled to 256x128 and centred: black bands above and below.
  EXPECT_EQ(pixel(0, 31), ThumbnailPixel(0, 0, 0));
  EXPECT_EQ(pixel(0, 32), ThumbnailPixel(255, 0, 0));
  EXPECT_EQ(pixel(255, 159), ThumbnailPixel(255, 0, 0));
  EXPECT_EQ(pixel(255, 160), ThumbnailPixel(0, 0, 0));
  EXPECT_EQ(result.corrections.front().field, "version");

  selvik::TRepairOptions back;
  back.version = 2;
  selvik::RepairDPG(Path("v4.dpg"), Path("back.dpg"), back);
  EXPECT_EQ(ReadFile(Path("back.dpg")), WellFormed(2));
}

#if DPG_WITH_ENCODER && !defined(_WIN32)
// With the encoder built in, a PNG (made here by the ffmpeg program) is a
// thumbnail too; what is no picture fails with the file's name.  (Under
// Wine the ffmpeg program is out of reach: windows/encode_test.sh makes
// the pictures there.)
class SelvikImageTest : public testing::FfmpegTest {};

TEST_F(SelvikImageTest, TakesAPNGThumbnail) {
  WriteFile(Path("clip.m1v"), kVideo);
  WriteFile(Path("clip.mp2"), kAudio);
  const auto run = testing::RunProgram(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "color=red:s=64x48",
                                                 "-frames:v", "1", Path("x.png")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  selvik::TMuxOptions options;
  options.version = 4;
  options.thumbnail_path = Path("x.png");
  const auto result = selvik::MuxDPG(Path("clip.m1v"), Path("clip.mp2"), Path("x.dpg"), options);
  EXPECT_EQ(result.thumbnail, selvik::TThumbnailSource::ImageFile);
  const std::string dpg = ReadFile(Path("x.dpg"));
  const std::size_t centre = DPGVersionNumber(4)->header_length + 4 +
                             2 * (static_cast<std::size_t>(kThumbnailHeight / 2) * kThumbnailWidth + kThumbnailWidth / 2);
  const auto pixel = static_cast<std::uint16_t>(static_cast<std::uint8_t>(dpg[centre]) |
                                                static_cast<std::uint8_t>(dpg[centre + 1]) << 8);
  EXPECT_EQ(pixel, ThumbnailPixel(255, 0, 0));

  WriteFile(Path("notes.png"), "These are notes, not a picture.\n");
  options.thumbnail_path = Path("notes.png");
  try {
    selvik::MuxDPG(Path("clip.m1v"), Path("clip.mp2"), Path("y.dpg"), options);
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    EXPECT_NE(std::string(error.what()).find(Path("notes.png")), std::string::npos) << error.what();
  }
  EXPECT_FALSE(std::filesystem::exists(Path("y.dpg")));

  // A video's encode looks at the picture first: here the missing picture is
  // named, not the video that isn't there either.
  selvik::TConvertOptions convert;
  convert.version = 4;
  convert.thumbnail_path = Path("missing.png");
  try {
    selvik::ConvertToDPG(Path("missing.mp4"), Path("z.dpg"), convert, {}, {});
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    EXPECT_NE(std::string(error.what()).find(Path("missing.png")), std::string::npos) << error.what();
  }
}
#elif !DPG_WITH_ENCODER
TEST_F(SelvikTest, SaysThisBuildReadsPPMThumbnailsOnly) {
  WriteFile(Path("x.png"), "\x89PNG\r\n\x1A\n"s + std::string(32, '\0'));
  selvik::TMuxOptions options;
  options.version = 4;
  options.thumbnail_path = Path("x.png");
  try {
    selvik::MuxDPG(Path("clip.m1v"), Path("clip.mp2"), Path("x.dpg"), options);
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    EXPECT_NE(std::string(error.what()).find("reads PPM images only"), std::string::npos) << error.what();
  }
}
#endif

TEST_F(SelvikTest, InPlaceReplacesTheInputOnlyOnceRepaired) {
  TFile file;
  file.frames = 254;
  WriteFile(Path("clip.dpg"), file.Bytes());
  // A file of the user's whose name a fixed temporary might take.
  WriteFile(Path("clip.dpg.selvik.tmp"), "the user's");
  selvik::TRepairOptions in_place;
  in_place.in_place = true;
  const auto result = selvik::RepairDPG(Path("clip.dpg"), "", in_place);
  EXPECT_EQ(result.output_path, Path("clip.dpg"));
  EXPECT_EQ(ReadFile(Path("clip.dpg")), WellFormed(2));
  EXPECT_EQ(ReadFile(Path("clip.dpg.selvik.tmp")), "the user's");
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.dpg", "clip.dpg.selvik.tmp", "clip.m1v", "clip.mp2"}));
}

// The first 4 bytes of a WAVE file of PCM audio, then its format chunk.
std::string WaveFile() {
  return "RIFF" + Int32(36) + "WAVE" + "fmt " + Int32(16) + "\x01\x00\x02\x00"s + Int32(32000) +
         Int32(128000) + "\x04\x00\x10\x00"s + "data" + Int32(0);
}

// The clip's video made MPEG-2: a sequence extension after its first
// sequence header (12 bytes, no matrices).
std::string Mpeg2Video() {
  return kVideo.substr(0, 12) + "\x00\x00\x01\xB5\x14\x8A\x00\x01\x00\x00"s + kVideo.substr(12);
}

// The clip's audio with its last frame at 48 kHz.
std::string MixedRates() {
  std::string audio = kAudio;
  const std::size_t last = audio.size() - 144;
  audio[last + 2] = static_cast<char>((audio[last + 2] & ~0x0C) | 0x04);
  return audio;
}

TEST_F(SelvikTest, RefusesStreamsItCannotJoin) {
  struct Row {
    const char* name;
    std::string video, audio;
    std::vector<std::string> message_parts;
  };
  const std::vector<Row> rows = {
      {"no sequence header", kVideo.substr(12), kAudio, {"byte 0", "00 00 01 B8", "sequence header"}},
      {"not MPEG", WaveFile(), kAudio, {"byte 0", "52 49 46 46", "no MPEG-1 video"}},
      {"mixed sample rates", kVideo, MixedRates(), {"byte 1872", "48000 Hz", "32000 Hz"}},
      {"WAVE audio", kVideo, WaveFile(), {"WAVE PCM", "not MPEG audio Layer II"}},
      {"no audio frame", kVideo, "ID3" + kAudio, {"byte 0", "49 44 33"}},
      {"broken chain", kVideo, kAudio + "junk", {"byte 2016", "after 14 frames"}},
      // Two sequence headers without a picture between: no GOP list holds both.
      {"empty group", kVideo.substr(0, 12) + kVideo, kAudio, {"byte 12", "no picture between"}},
      {"MPEG-2 video", Mpeg2Video(), kAudio, {"MPEG-2", "MPEG-1 video only"}},
      {"only a start code", kVideo.substr(0, 4), kAudio, {"byte 0", "ends after 4 bytes"}},
  };
  for (const Row& row : rows) {
    WriteFile(Path("in.m1v"), row.video);
    WriteFile(Path("in.mp2"), row.audio);
    try {
      selvik::MuxDPG(Path("in.m1v"), Path("in.mp2"), Path("out.dpg"), {});
      ADD_FAILURE() << row.name;
    } catch (const Exception& e) {
      for (const std::string& part : row.message_parts)
        EXPECT_NE(e.Message().find(part), std::string::npos) << row.name << ": " << e.Message();
    }
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.m1v", "clip.mp2", "in.m1v", "in.mp2"}));
}

TEST_F(SelvikTest, NeverWritesOverAnInput) {
  for (const char* output : {"clip.m1v", "clip.mp2"})
    EXPECT_THROW(selvik::MuxDPG(Path("clip.m1v"), Path("clip.mp2"), Path(output), {}), EFCreateError);
  EXPECT_EQ(ReadFile(Path("clip.m1v")), kVideo);
  EXPECT_EQ(ReadFile(Path("clip.mp2")), kAudio);
  // Nor over the picture of the thumbnail.
  WriteFile(Path("red.ppm"), RedPPM());
  selvik::TMuxOptions four;
  four.version = 4;
  four.thumbnail_path = Path("red.ppm");
  EXPECT_THROW(selvik::MuxDPG(Path("clip.m1v"), Path("clip.mp2"), Path("red.ppm"), four), EFCreateError);
  EXPECT_EQ(ReadFile(Path("red.ppm")), RedPPM());
}

TEST_F(SelvikTest, RefusesToRepairAFileWithoutItsStreams) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string missing;
  };
  TFile no_audio;
  no_audio.start_shift = 100;  // far from both streams
  std::string garbled = WellFormed(1);
  garbled.replace(garbled.size() - kVideo.size(), 64, std::string(64, '\x55'));
  const std::vector<Row> rows = {{"shifted far", no_audio.Bytes(), "no MPEG audio stream"},
                                 {"video garbled", garbled, "no MPEG-1 video stream"},
                                 {"no DPG", "RIFF" + std::string(60, '\0'), "no DPG file"}};
  for (const Row& row : rows) {
    WriteFile(Path("bad.dpg"), row.bytes);
    try {
      selvik::RepairDPG(Path("bad.dpg"), "", {});
      ADD_FAILURE() << row.name;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(row.missing), std::string::npos) << row.name << ": " << e.Message();
    }
    EXPECT_FALSE(std::filesystem::exists(Path("bad.fixed.dpg"))) << row.name;
  }
}

// Files that the check fails and that no repair makes playable: the check
// names each with an error, and repair refuses it with a reason, writing
// nothing (it does not write a file that then fails its own check).
TEST_F(SelvikTest, CheckAndRepairAgreeOnFilesThatNoPlayerCanPlay) {
  struct Row {
    const char* name;
    std::function<void(TFile&)> change;
    std::string error;        // the check's
    std::string refusal;      // part of repair's message
  };
  const std::vector<Row> rows = {
      {"both blocks empty",
       [](TFile& f) {
         f.audio_size_extra = -static_cast<std::int32_t>(kAudio.size());
         f.video_size_extra = -static_cast<std::int32_t>(kVideo.size());
       },
       "audio-empty", "audio block is empty"},
      {"empty video block", [](TFile& f) { f.video_size_extra = -static_cast<std::int32_t>(kVideo.size()); },
       "video-empty", "video block is empty"},
      // The sequence header and the group's, and no picture after them.
      {"no picture", [](TFile& f) { f.video = kVideo.substr(0, 20); }, "video-no-picture", "no picture"},
      {"no whole audio frame", [](TFile& f) { f.audio = kAudio.substr(0, 100); }, "audio-no-whole-frame",
       "no whole MPEG audio frame"},
      {"MPEG-2 video",
       [](TFile& f) {
         f.video = Mpeg2Video();
         f.gop_list = GOPList({0, 6, 12, 18}, {0, 2573, 5129, 7683});
       },
       "video-mpeg2", "MPEG-2"},
  };
  for (const Row& row : rows) {
    for (int version : {1, 2}) {
      TFile file;
      file.version = version;
      row.change(file);
      WriteFile(Path("bad.dpg"), file.Bytes());
      const std::vector<std::string> found = Errors(Path("bad.dpg"));
      EXPECT_NE(std::find(found.begin(), found.end(), row.error), found.end())
          << row.name << ", DPG" << version << ": " << ::testing::PrintToString(found);
      try {
        selvik::RepairDPG(Path("bad.dpg"), "", {});
        ADD_FAILURE() << row.name << ", DPG" << version << ": repaired";
      } catch (const Exception& e) {
        EXPECT_NE(e.Message().find(row.refusal), std::string::npos) << row.name << ": " << e.Message();
        EXPECT_EQ(e.Message().find("fails its check"), std::string::npos) << row.name << ": " << e.Message();
      }
      EXPECT_FALSE(std::filesystem::exists(Path("bad.fixed.dpg"))) << row.name;
    }
  }
}

#ifndef _WIN32
// Faults of the write path, put in through the file layer's system calls:
// each makes a file that is not what was meant.  The check after writing
// must catch it from the file itself, fail and leave nothing behind.
struct TWriteFault {
  const char* name;
  void (*inject)();
};

// The header, written last at byte 0: its frame count off by one.
void WrongFrameCountInTheHeader() {
  posix::Sys().pwrite = [](int fd, const void* bytes, size_t n, off_t at) {
    std::string changed(static_cast<const char*>(bytes), n);
    if (at == 0 && n >= 8) ++changed[4];
    return posix::RealSysCalls().pwrite(fd, changed.data(), n, at);
  };
}
// The header's video start 4 bytes late, as the converters write it.
void ShiftedVideoStartInTheHeader() {
  posix::Sys().pwrite = [](int fd, const void* bytes, size_t n, off_t at) {
    std::string changed(static_cast<const char*>(bytes), n);
    if (at == 0 && n >= 32) changed[28] = static_cast<char>(changed[28] + 4);
    return posix::RealSysCalls().pwrite(fd, changed.data(), n, at);
  };
}
// The GOP list (the one write of its size) with an entry's offset wrong.
void WrongGOPListEntry() {
  posix::Sys().write = [](int fd, const void* bytes, size_t n) {
    std::string changed(static_cast<const char*>(bytes), n);
    if (n == kGOPList.size()) ++changed[12];
    return posix::RealSysCalls().write(fd, changed.data(), n);
  };
}
// The blocks copied through memory, where a write can be caught.
void NoSplice() {
  posix::Sys().splice = [](int, loff_t*, int, loff_t*, size_t, unsigned) {
    errno = EINVAL;
    return ssize_t{-1};
  };
}
// The video's first bytes lost, though the write says it wrote them all.
void VideoWrittenShort() {
  NoSplice();
  posix::Sys().write = [](int fd, const void* bytes, size_t n) {
    if (n != kVideo.size()) return posix::RealSysCalls().write(fd, bytes, n);
    const ssize_t done = posix::RealSysCalls().write(fd, static_cast<const char*>(bytes) + 4, n - 4);
    return done < 0 ? done : static_cast<ssize_t>(n);
  };
}
// One byte of a block flipped on its way to the file, its size and its
// start codes untouched.
void FlippedByteIn(std::size_t block_size) {
  static std::size_t size;
  size = block_size;
  NoSplice();
  posix::Sys().write = [](int fd, const void* bytes, size_t n) {
    std::string changed(static_cast<const char*>(bytes), n);
    if (n == size) changed[n / 3] = static_cast<char>(changed[n / 3] ^ 0x10);
    return posix::RealSysCalls().write(fd, changed.data(), n);
  };
}
void FlippedVideoByte() { FlippedByteIn(kVideo.size()); }
void FlippedAudioByte() { FlippedByteIn(kAudio.size()); }
// A piece of the video written twice.
void VideoPieceTwice() {
  NoSplice();
  posix::Sys().write = [](int fd, const void* bytes, size_t n) {
    if (n == kVideo.size()) posix::RealSysCalls().write(fd, static_cast<const char*>(bytes) + n - 4096, 4096);
    return posix::RealSysCalls().write(fd, bytes, n);
  };
}

// A folder that takes no new file, though its files can be written.
void FolderTakesNoNewFile() {
  posix::Sys().openat = [](int dirfd, const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT) != 0) {
      errno = EACCES;
      return -1;
    }
    return posix::RealSysCalls().openat(dirfd, path, flags, mode);
  };
}

// selvik refuses and checks only once the streams are copied: an existing
// output written in place would be lost by then, so it is never written so.
TEST_F(SelvikTest, AnOutputInAFolderThatTakesNoNewFileFailsAndKeepsItsContents) {
  TFile broken;
  broken.frames = 254;
  WriteFile(Path("broken.dpg"), broken.Bytes());
  WriteFile(Path("empty_group.m1v"), kVideo.substr(0, 12) + kVideo);  // refused once scanned
  const std::vector<std::pair<const char*, std::function<void()>>> runs = {
      {"refused mux", [&] { selvik::MuxDPG(Path("empty_group.m1v"), Path("clip.mp2"), Path("out.dpg"), {}); }},
      {"repair", [&] { selvik::RepairDPG(Path("broken.dpg"), Path("out.dpg"), {}); }},
  };
  for (const auto& [name, run] : runs) {
    WriteFile(Path("out.dpg"), "an older file");
    FolderTakesNoNewFile();
    std::error_code code;
    try {
      run();
      ADD_FAILURE() << name;
    } catch (const EFCreateError& e) {
      code = e.Code();
    } catch (const Exception& e) {
      ADD_FAILURE() << name << ": " << e.Message();
    }
    posix::Sys() = posix::RealSysCalls();
    EXPECT_EQ(code, SystemError(EACCES)) << name << ": " << code.message();
    EXPECT_EQ(ReadFile(Path("out.dpg")), "an older file") << name;
  }
}

// Every input limits the output's permissions: a private one (0600) keeps
// a new output private, whichever input it is, and whatever the mode.
TEST_F(SelvikTest, APrivateInputKeepsTheOutputPrivate) {
  WriteFile(Path("red.ppm"), RedPPM());
  WriteFile(Path("clip.dpg"), WellFormed(2));
  selvik::TMuxOptions mux4;
  mux4.version = 4;
  mux4.thumbnail_path = Path("red.ppm");
  selvik::TRepairOptions repair4;
  repair4.version = 4;
  repair4.thumbnail_path = Path("red.ppm");
  selvik::TConvertOptions encode4;
  encode4.version = 4;
  encode4.thumbnail_path = Path("red.ppm");
  WriteFile(Path("notes.srt"), "1\n00:00:00,100 --> 00:00:00,500\nPrivate\n\n");
  selvik::TConvertOptions with_subtitles;
  with_subtitles.subtitles_file = Path("notes.srt");
  struct Row {
    const char* name;
    const char* private_input;  // nullptr: none
    std::function<void()> write_out_dpg;
  };
  const auto mux = [&](const selvik::TMuxOptions& options) {
    return [&, options] { selvik::MuxDPG(Path("clip.m1v"), Path("clip.mp2"), Path("out.dpg"), options); };
  };
  std::vector<Row> rows = {
      {"mux, the video", "clip.m1v", mux({})},
      {"mux, the audio", "clip.mp2", mux({})},
      {"mux, the thumbnail", "red.ppm", mux(mux4)},
      {"mux, none", nullptr, mux(mux4)},
      {"repair, the thumbnail", "red.ppm",
       [&] { selvik::RepairDPG(Path("clip.dpg"), Path("out.dpg"), repair4); }},
  };
  if (selvik::EncoderAvailable()) {
    const auto encode = [&](const selvik::TConvertOptions& options) {
      return [&, options] { selvik::ConvertToDPG(Path("clip.m1v"), Path("out.dpg"), options); };
    };
    rows.push_back({"encode, the video", "clip.m1v", encode({})});
    rows.push_back({"encode, the thumbnail", "red.ppm", encode(encode4)});
    rows.push_back({"encode, none", nullptr, encode(encode4)});
    rows.push_back({"encode, the subtitles", "notes.srt", encode(with_subtitles)});
    rows.push_back({"encode, none with subtitles", nullptr, encode(with_subtitles)});
  }
  const mode_t old_mask = umask(022);
  for (const Row& row : rows) {
    for (const std::string input : {"clip.m1v", "clip.mp2", "red.ppm", "clip.dpg", "notes.srt"})
      chmod(Path(input).c_str(), row.private_input != nullptr && input == row.private_input ? 0600 : 0644);
    std::filesystem::remove(Path("out.dpg"));
    row.write_out_dpg();
    struct stat st;
    ASSERT_EQ(stat(Path("out.dpg").c_str(), &st), 0) << row.name;
    EXPECT_EQ(st.st_mode & 0777, row.private_input != nullptr ? 0600u : 0644u) << row.name;
  }
  umask(old_mask);
}

TEST_F(SelvikTest, AFileWrittenWrongFailsItsCheckBeforeItTakesItsName) {
  const TWriteFault faults[] = {
      {"wrong frame count", WrongFrameCountInTheHeader},
      {"shifted video start", ShiftedVideoStartInTheHeader},
      {"wrong GOP list entry", WrongGOPListEntry},
      {"video written short", VideoWrittenShort},
      {"video piece twice", VideoPieceTwice},
      {"flipped video byte", FlippedVideoByte},
      {"flipped audio byte", FlippedAudioByte},
  };
  for (int version : {1, 2}) {
    for (const TWriteFault& fault : faults) {
      if (version == 1 && fault.inject == WrongGOPListEntry) continue;
      fixture::WriteFile(Path("out.dpg"), "an older file");
      fault.inject();
      try {
        selvik::TMuxOptions options;
        options.version = version;
        selvik::MuxDPG(Path("clip.m1v"), Path("clip.mp2"), Path("out.dpg"), options);
        ADD_FAILURE() << fault.name << ", DPG" << version;
      } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("fails its check"), std::string::npos) << fault.name << ": " << e.Message();
      }
      posix::Sys() = posix::RealSysCalls();
      // The file that had the name keeps it, untouched.
      EXPECT_EQ(fixture::ReadFile(Path("out.dpg")), "an older file") << fault.name << ", DPG" << version;
    }
  }
  // Unchanged, the same write passes.
  selvik::MuxDPG(Path("clip.m1v"), Path("clip.mp2"), Path("out.dpg"), {});
  EXPECT_TRUE(Errors(Path("out.dpg")).empty());
}
#endif

TEST(DPGWriter, RefusesSizesBeyondTheFields) {
  TDPGHeader header;
  const TDPGVersion& dpg2 = *DPGVersionNumber(2);
  EXPECT_THROW(LayOutDPGFile(dpg2, std::uint64_t{1} << 31, 100, 1, header), ERangeError);
  // Starts up to 4 GiB are kept as the bits of a negative number.
  const TDPGLayout layout = LayOutDPGFile(dpg2, (std::uint64_t{1} << 31) - 1, std::uint64_t{1} << 30, 1, header);
  EXPECT_EQ(static_cast<std::uint32_t>(header.GOPListDataStart), layout.gop_list_start);
  EXPECT_THROW(LayOutDPGFile(*DPGVersionNumber(4), (std::uint64_t{1} << 31) - 1,
                             (std::uint64_t{1} << 31) - 1, 1, header),
               ERangeError);
}

// Times and sizes as users write them; anything else is refused.
TEST(OptionValues, ReadTimesAndSizes) {
  using selvik::ParseByteSize;
  using selvik::ParseTime;
  const std::pair<const char*, std::optional<double>> times[] = {
      {"90", 90}, {"12.5", 12.5}, {"1:30", 90}, {"01:02:03.250", 3723.25}, {"0:00.5", 0.5},
      {"1:5", std::nullopt}, {"1:60", std::nullopt}, {"-3", std::nullopt}, {"1:02:03:04", std::nullopt},
      {"", std::nullopt}, {"1.5:00", std::nullopt}, {"ten", std::nullopt}};
  for (const auto& [text, seconds] : times) EXPECT_EQ(ParseTime(text), seconds) << text;
  const std::pair<const char*, std::optional<std::int64_t>> sizes[] = {
      {"180M", 180ll << 20}, {"1.5G", 3ll << 29}, {"700K", 700ll << 10}, {"180MB", 180ll << 20},
      {"180MiB", 180ll << 20}, {"123456", 123456}, {"0", std::nullopt}, {"M", std::nullopt},
      {"-1M", std::nullopt}, {"12X", std::nullopt}};
  for (const auto& [text, bytes] : sizes) EXPECT_EQ(ParseByteSize(text), bytes) << text;
}

}  // namespace
}  // namespace dpg
