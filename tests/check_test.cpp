// brelund's check: one crafted file per finding, files made from real MPEG
// streams (ffmpeg's, in tests/data) with the faults that encoders make, and
// the JSON output parsed back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "brelund_modes.h"
#include "dpg_check.h"
#include "dpg_fixture.h"
#include "test_support.h"

namespace dpg {
namespace {

using fixture::ReadFile;

// One second of 256x192 MPEG-1 video at 24 frames per second in groups of
// 6 pictures (4 sequence headers), and half a second of MPEG-1 Layer II
// audio at 32 kHz (14 frames of 144 bytes).
const std::string kVideo = ReadFile(DPG_TEST_DATA "/clip.m1v");
const std::string kAudio = ReadFile(DPG_TEST_DATA "/clip.mp2");
constexpr std::size_t kAudioFrame = 144;

std::string Int32(std::int32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
  return bytes;
}

// The GOP list of a video: for each sequence header, the pictures before
// it and its offset.
std::string GOPListOf(const std::string& video) {
  std::string list;
  std::int32_t pictures = 0;
  for (std::size_t i = 0; i + 3 < video.size(); ++i) {
    if (video[i] != 0 || video[i + 1] != 0 || video[i + 2] != 1) continue;
    if (video[i + 3] == '\xB3') list += Int32(pictures) + Int32(static_cast<std::int32_t>(i));
    if (video[i + 3] == 0) ++pictures;
  }
  return list;
}

// A DPG file laid out as header, audio, video, GOP list (DPG2), whose
// fields can be changed before it is written.
struct TLayout {
  int version = 2;
  std::string padding;  // bytes between the header and the audio, in no block
  std::string audio = kAudio, video = kVideo, gop_list = GOPListOf(kVideo);
  std::vector<std::int32_t> fields;  // the header's fields after the magic

  explicit TLayout(int v = 2) : version(v) { Reset(); }
  std::size_t HeaderLength() const { return version == 0 ? 36 : version == 1 ? 40 : 48; }
  // Fields that match the blocks.
  void Reset() {
    const auto header = static_cast<std::int32_t>(HeaderLength());
    const auto audio_size = static_cast<std::int32_t>(audio.size());
    const auto video_size = static_cast<std::int32_t>(video.size());
    fields = {24, 24 * 256, 32000, 0, header, audio_size, header + audio_size, video_size};
    if (version == 2)
      fields.insert(fields.end(), {header + audio_size + video_size,
                                   static_cast<std::int32_t>(gop_list.size())});
    if (version != 0) fields.push_back(3);
  }
  std::int32_t& Field(std::size_t byte_offset) { return fields[byte_offset / 4 - 1]; }
  std::string Bytes() const {
    std::string bytes = fixture::HeaderBytes("DPG" + std::to_string(version), fields);
    return bytes + padding + audio + video + (version == 2 ? gop_list : "");
  }
};

std::vector<std::string> Ids(const TCheckResult& result, TSeverity at_least = TSeverity::Warning) {
  std::vector<std::string> ids;
  for (const TFinding& f : result.findings)
    if (f.severity <= at_least) ids.push_back(f.id);
  return ids;
}

const TFinding* Find(const TCheckResult& result, const std::string& id) {
  for (const TFinding& f : result.findings)
    if (f.id == id) return &f;
  return nullptr;
}

class CheckTest : public testing::TempDirTest {
 protected:
  TCheckResult Check(const std::string& bytes) {
    fixture::WriteFile(Path("clip.dpg"), bytes);
    return CheckDPGFile(Path("clip.dpg"));
  }
};

TEST_F(CheckTest, SoundFilesOfEachVersionAreClean) {
  for (int version : {0, 1, 2}) {
    const TCheckResult result = Check(TLayout(version).Bytes());
    EXPECT_EQ(Ids(result), std::vector<std::string>{}) << "DPG" << version;
    EXPECT_FALSE(result.HasErrors());
    EXPECT_EQ(Ids(result, TSeverity::Info),
              (std::vector<std::string>{"version", "audio-format", "video-format"}));
  }
}

struct TFindingRow {
  const char* name;
  std::function<std::string()> file;  // the file's bytes
  std::string id;
  std::optional<std::uint64_t> offset;
};

// Rows print as their names in test listings.
std::ostream& operator<<(std::ostream& out, const TFindingRow& row) { return out << row.name; }

class FindingTest : public CheckTest, public ::testing::WithParamInterface<TFindingRow> {};

TEST_P(FindingTest, NamesTheFaultAndItsOffset) {
  const TFindingRow& row = GetParam();
  const TCheckResult result = Check(row.file());
  auto found = std::find_if(result.findings.begin(), result.findings.end(),
                            [&](const TFinding& f) { return f.id == row.id; });
  ASSERT_NE(found, result.findings.end()) << ::testing::PrintToString(Ids(result, TSeverity::Info));
  EXPECT_EQ(found->offset, row.offset) << found->message;
  EXPECT_FALSE(found->message.empty());
}

// Builders for the table: a sound DPG2 file with one change.
std::function<std::string()> With(std::function<void(TLayout&)> change, int version = 2) {
  return [change, version] {
    TLayout layout(version);
    change(layout);
    return layout.Bytes();
  };
}

constexpr std::uint64_t kAudioStart = 48;
const std::uint64_t kVideoStart = kAudioStart + kAudio.size();
const std::uint64_t kGOPStart = kVideoStart + kVideo.size();

INSTANTIATE_TEST_SUITE_P(
    Rows, FindingTest,
    ::testing::Values(
        TFindingRow{"NotDpg", [] { return std::string("RIFF") + std::string(60, '\0'); }, "not-dpg", 0},
        TFindingRow{"LaterVersion", [] { return "DPG3" + std::string(60, '\0'); }, "later-version", 0},
        TFindingRow{"ShortHeader", [] { return TLayout(1).Bytes().substr(0, 14); }, "short-header", 14},
        TFindingRow{"NoFrames", With([](TLayout& l) { l.Field(4) = 0; }), "frame-count", 4},
        TFindingRow{"NoFrameRate", With([](TLayout& l) { l.Field(8) = 0; }), "frame-rate", 8},
        TFindingRow{"OddSoundRate", With([](TLayout& l) { l.Field(12) = 12345; }), "sound-rate", 12},
        TFindingRow{"NegativeAudioSize", With([](TLayout& l) { l.Field(24) = -1; }), "audio-size", 24},
        TFindingRow{"BlockInHeader", With([](TLayout& l) { l.Field(20) = 10; }), "block-in-header", 10},
        TFindingRow{"VideoPastTheEnd", With([](TLayout& l) { l.Field(32) += 100; }),
                    "block-past-end", kVideoStart},
        TFindingRow{"Overlap", With([](TLayout& l) { l.Field(28) -= 10; }), "blocks-overlap",
                    kVideoStart - 10},
        TFindingRow{"Gap", With([](TLayout& l) { l.Field(24) -= kAudioFrame; }), "gap",
                    kVideoStart - kAudioFrame},
        TFindingRow{"TrailingBytes", With([](TLayout& l) { l.gop_list += "xyz"; }), "trailing-bytes",
                    kGOPStart + GOPListOf(kVideo).size()},
        TFindingRow{"AudioIsNoMpeg", With([](TLayout& l) { l.audio = std::string(kAudio.size(), 'a'); }),
                    "audio-no-frame", kAudioStart},
        TFindingRow{"AudioRateDiffers", With([](TLayout& l) { l.Field(12) = 48000; }),
                    "audio-rate-mismatch", kAudioStart},
        TFindingRow{"AudioChainBroken", With([](TLayout& l) { l.audio[5 * kAudioFrame] = 0; }),
                    "audio-chain-broken", kAudioStart + 5 * kAudioFrame},
        TFindingRow{"LastAudioFrameCut", With([](TLayout& l) { l.Field(24) -= 10; }),
                    "audio-last-frame-cut", kVideoStart - 10},
        TFindingRow{"PcmAudio", With([](TLayout& l) { l.Field(16) = 2; }), "audio-not-mpeg", kAudioStart},
        TFindingRow{"VideoIsNoMpeg", With([](TLayout& l) { l.video[3] = 0; }),
                    "video-no-sequence-header", kVideoStart},
        TFindingRow{"FrameCountDiffers", With([](TLayout& l) { l.Field(4) = 25; }),
                    "frame-count-mismatch", kVideoStart},
        TFindingRow{"GOPListSize", With([](TLayout& l) { l.Field(40) = 12; }), "gop-list-size", kGOPStart},
        TFindingRow{"GOPListOrder",
                    With([](TLayout& l) { std::swap_ranges(l.gop_list.begin(), l.gop_list.begin() + 8,
                                                           l.gop_list.begin() + 8); }),
                    "gop-order", kGOPStart + 8},
        TFindingRow{"GOPFrameWrong", With([](TLayout& l) { l.gop_list[16] += 1; }), "gop-frame",
                    kGOPStart + 16},
        TFindingRow{"EmptyFile", [] { return std::string(); }, "short-header", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckTest, AFileThatCannotBeOpenedIsAnError) {
  const TCheckResult result = CheckDPGFile(Path("missing.dpg"));
  EXPECT_EQ(Ids(result), std::vector<std::string>{"cannot-read"});
  EXPECT_TRUE(result.HasErrors());
}

TEST_F(CheckTest, FilesFromAnEncoderThatShiftsItsBlocks) {
  // DPG1: the starts are recorded 4 bytes late, so the video runs past the end.
  TLayout late(1);
  late.Field(20) += 4;
  late.Field(28) += 4;
  TCheckResult result = Check(late.Bytes());
  EXPECT_EQ(Ids(result, TSeverity::Error), (std::vector<std::string>{
                                               "block-past-end", "audio-shifted", "video-shifted"}));
  const TFinding* audio = Find(result, "audio-shifted");
  EXPECT_EQ(audio->offset, 40u);  // the audio's first frame
  EXPECT_NE(audio->message.find("one starts 4 bytes earlier"), std::string::npos) << audio->message;

  // DPG0: the starts are recorded 4 bytes early (4 bytes lie between the
  // header and the audio), so the audio block begins with 4 bytes that are
  // no audio.
  TLayout early(0);
  early.padding = std::string(4, '\0');
  result = Check(early.Bytes());
  EXPECT_EQ(Ids(result, TSeverity::Error),
            (std::vector<std::string>{"audio-shifted", "video-shifted"}));
  audio = Find(result, "audio-shifted");
  EXPECT_EQ(audio->offset, 40u);
  EXPECT_NE(audio->message.find("one starts 4 bytes later"), std::string::npos) << audio->message;
}

TEST_F(CheckTest, GOPListsWithAWrongOffsetOrAMissingEntry) {
  TLayout wrong;
  wrong.gop_list[2 * 8 + 4] += 1;  // entry 2's offset one byte late
  TCheckResult result = Check(wrong.Bytes());
  EXPECT_EQ(Ids(result), (std::vector<std::string>{"gop-offset", "gop-missing"}));
  EXPECT_EQ(result.findings[3].offset, kGOPStart + 16);

  TLayout missing;
  missing.gop_list.resize(3 * 8);  // the last group has no entry
  missing.Reset();
  result = Check(missing.Bytes());
  ASSERT_EQ(Ids(result), std::vector<std::string>{"gop-missing"});
  EXPECT_EQ(result.findings.back().offset, 48 + kAudio.size() + 7673);
}

TEST_F(CheckTest, ManyFaultsOfAKindAreListedThenCounted) {
  TLayout layout;
  for (std::size_t i = 0; i < layout.gop_list.size(); i += 8) layout.gop_list[i + 5] ^= 0x40;
  const TCheckResult result = Check(layout.Bytes());
  std::vector<const TFinding*> offsets;
  for (const TFinding& f : result.findings)
    if (f.id == "gop-offset") offsets.push_back(&f);
  ASSERT_EQ(offsets.size(), 4u);  // three listed, then the count
  EXPECT_EQ(offsets[2]->offset, kGOPStart + 16);
  EXPECT_EQ(offsets[3]->offset, std::nullopt);
  EXPECT_EQ(offsets[3]->message, "And 1 more like it (4 in all).");
}

TEST_F(CheckTest, AFileOver2GiBIsToldOfTheReportsWrappedSize) {
  fixture::WriteFile(Path("clip.dpg"), TLayout(1).Bytes());
  std::filesystem::resize_file(Path("clip.dpg"), (std::uint64_t{1} << 31) + 10);  // sparse
  const TCheckResult result = CheckDPGFile(Path("clip.dpg"));
  const auto ids = Ids(result, TSeverity::Info);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "size-wrap"), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), "trailing-bytes"), ids.end());
  EXPECT_FALSE(result.HasErrors());
}

TEST_F(CheckTest, JsonParsesBackWithTheReportsFieldsAndTheFindings) {
  TLayout broken;
  broken.Field(32) += 100;
  fixture::WriteFile(Path("clip.dpg"), broken.Bytes());
  fixture::WriteFile(Path("x.dpg"), "DPG3" + std::string(60, '\0'));
  const std::string odd_name = Path("caf\xE9.dpg");  // Latin-1, no valid UTF-8
  fixture::WriteFile(odd_name, TLayout(0).Bytes());

  std::FILE* out = std::tmpfile();
  TCommandLine command_line;
  command_line.options = {"--json", "--check"};
  command_line.operands = {Path("clip.dpg"), Path("x.dpg"), odd_name};
  EXPECT_EQ(brelund::RunConsoleModes(command_line, out, stderr), 1);
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
  std::fclose(out);

  const nlohmann::json files = nlohmann::json::parse(text);  // throws when it is no JSON
  ASSERT_EQ(files.size(), 3u);
  const nlohmann::json& clip = files[0];
  EXPECT_EQ(clip["file"], Path("clip.dpg"));
  EXPECT_EQ(clip["version"], "DPG2");
  EXPECT_EQ(clip["file_size"], broken.Bytes().size());
  EXPECT_EQ(clip["report_file_size"], broken.Bytes().size());
  EXPECT_EQ(clip["total_frame"], 24);
  EXPECT_EQ(clip["frame_rate"], 24.0);
  EXPECT_EQ(clip["play_time_seconds"], 1.0);
  EXPECT_EQ(clip["video"]["size"], kVideo.size() + 100);
  EXPECT_EQ(clip["pixel_format_name"], "RGB24");
  bool past_end = false;
  for (const auto& finding : clip["findings"])
    past_end |= finding["id"] == "block-past-end" && finding["severity"] == "error" &&
                finding["offset"] == kVideoStart;
  EXPECT_TRUE(past_end) << clip["findings"].dump();

  EXPECT_EQ(files[1]["error"], "Error. no DPG file.");
  EXPECT_EQ(files[1]["findings"][0]["id"], "later-version");
  EXPECT_EQ(files[2]["file"], Path("caf\uFFFD.dpg"));
  EXPECT_TRUE(files[2]["file_hex"].get<std::string>().ends_with("636166e92e647067"));
}

}  // namespace
}  // namespace dpg
