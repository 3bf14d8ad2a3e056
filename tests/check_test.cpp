// brelund's check: one crafted file per finding, files made from real MPEG
// streams (ffmpeg's, in tests/data) with the faults that encoders make, and
// the JSON output parsed back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "brelund_modes.h"
#include "dpg_check.h"
#include "dpg_fixture.h"
#include "file_stream.h"
#include "test_support.h"
#include "text.h"

namespace dpg {
namespace {

using fixture::ReadFile;

// One second of 256x192 MPEG-1 video at 24 frames per second in groups of
// 6 pictures (4 sequence headers), and half a second of MPEG-1 Layer II
// audio at 32 kHz (14 frames of 144 bytes).
const std::string kVideo = ReadFile(DPG_TEST_DATA "/clip.m1v");
const std::string kAudio = ReadFile(DPG_TEST_DATA "/clip.mp2");
// A Layer II frame takes 144 * bit rate / sample rate bytes: 144 * 32000 / 32000 = 144. Tests use
// it to step from one frame header to the next.
constexpr std::size_t kAudioFrame = 144;

// Least significant byte first, as the header and the GOP list are stored: 258 gives 02 01 00 00,
// and -1 gives four bytes FF.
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
  // Written as i + 3 < size because size() - 3 would wrap round for a video shorter than 3 bytes.
  for (std::size_t i = 0; i + 3 < video.size(); ++i) {
    // A start code is 00 00 01 and a type byte: B3 is a sequence header, 00 a picture. A header is
    // recorded with the pictures counted so far, so with groups of 6 the entries give frames 0, 6,
    // 12 and 18.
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
  std::string thumbnail;  // DPG4's, right after the header
  std::string padding;  // bytes between the header and the audio, in no block
  std::string audio = kAudio, video = kVideo, gop_list = GOPListOf(kVideo);
  std::vector<std::int32_t> fields;  // the header's fields after the magic

  explicit TLayout(int v = 2) : version(v) {
    if (DPGVersionNumber(v)->thumbnail_length != 0)
      thumbnail = kThumbnailMagic + std::string(kThumbnailPixelBytes, '\x80');
    Reset();
  }
  std::size_t HeaderLength() const { return DPGVersionNumber(version)->header_length; }
  bool HasGOPList() const { return DPGVersionNumber(version)->has_gop_list; }
  // Fields that match the blocks.
  void Reset() {
    // The padding is not counted, so a layout that has some records its starts too early by that
    // many bytes.
    const auto header = static_cast<std::int32_t>(HeaderLength() + thumbnail.size());
    const auto audio_size = static_cast<std::int32_t>(audio.size());
    const auto video_size = static_cast<std::int32_t>(video.size());
    // In order: frames, rate in 256ths, sound rate, channels, then start and size of the audio and
    // of the video. The GOP list's start and size follow where the version has one, then the pixel
    // format from DPG1 on. With the 4-byte magic that makes 36, 40 and 48 bytes for DPG0, DPG1 and
    // DPG2.
    fields = {24, 24 * 256, 32000, 0, header, audio_size, header + audio_size, video_size};
    if (HasGOPList())
      fields.insert(fields.end(), {header + audio_size + video_size,
                                   static_cast<std::int32_t>(gop_list.size())});
    if (version != 0) fields.push_back(3);
  }
  // Takes the field's place in the file, not its index: 4 is fields[0], and 20, the audio's start,
  // is fields[4]. The offset must be a multiple of 4 and not 0, which is the magic and would give
  // an index out of range.
  std::int32_t& Field(std::size_t byte_offset) { return fields[byte_offset / 4 - 1]; }
  // Blocks are written one after another whatever the fields say. That is how the tests make
  // faults: a changed field misdescribes sound blocks, and a block changed without Reset leaves
  // its old size in the header.
  std::string Bytes() const {
    std::string bytes = fixture::HeaderBytes("DPG" + std::to_string(version), fields);
    return bytes + thumbnail + padding + audio + video + (HasGOPList() ? gop_list : "");
  }
};

// Severities compare with the most serious lowest, so <= takes the given one and those that are
// worse. The default, Warning, leaves Info out.
std::vector<std::string> Ids(const TCheckResult& result, TSeverity at_least = TSeverity::Warning) {
  std::vector<std::string> ids;
  for (const TFinding& f : result.findings)
    if (f.severity <= at_least) ids.push_back(f.id);
  return ids;
}

// Gives the first finding with the id, or null. The pointer leads into result, so it is void once
// result is assigned again; a test that checks a second file has to look it up anew.
const TFinding* Find(const TCheckResult& result, const std::string& id) {
  for (const TFinding& f : result.findings)
    if (f.id == id) return &f;
  return nullptr;
}

nlohmann::json Find(const nlohmann::json& findings, const std::string& id) {
  for (const nlohmann::json& f : findings)
    if (f["id"] == id) return f;
  return nullptr;
}

class CheckTest : public testing::TempDirTest {
 protected:
  TCheckResult Check(const std::string& bytes) {
    fixture::WriteFile(Path("clip.dpg"), bytes);
    return CheckDPGFile(Path("clip.dpg"));
  }
};

// A sound file still gets three findings, all Info, which only describe it.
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
  // A function rather than the bytes, so each file is built only when its test runs.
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
  // Only the row's own finding is looked for, as one changed field can bring others with it.
  auto found = std::find_if(result.findings.begin(), result.findings.end(),
                            [&](const TFinding& f) { return f.id == row.id; });
  ASSERT_NE(found, result.findings.end()) << ::testing::PrintToString(Ids(result, TSeverity::Info));
  EXPECT_EQ(found->offset, row.offset) << found->message;
  EXPECT_FALSE(found->message.empty());
}

// Builders for the table: a sound DPG2 file with one change.
std::function<std::string()> With(std::function<void(TLayout&)> change, int version = 2) {
  // The layout is made inside the lambda, so each call starts from a sound file. Reset is not
  // called after the change: three bytes added to the GOP list leave the recorded size as it was
  // and so become trailing bytes.
  return [change, version] {
    TLayout layout(version);
    change(layout);
    return layout.Bytes();
  };
}

// The length of DPG2's header, with the audio right after it. With 14 frames of 144 bytes the
// video then starts at 48 + 2016 = 2064.
constexpr std::uint64_t kAudioStart = 48;
const std::uint64_t kVideoStart = kAudioStart + kAudio.size();
const std::uint64_t kGOPStart = kVideoStart + kVideo.size();

// An offset names the faulty field or the place where the fault begins. Overlap moves the video's
// start 10 bytes down into the audio; Gap takes one frame off the audio's size, which leaves 144
// bytes before the video in no block. A GOP list of 12 bytes is a fault because an entry has 8,
// and byte 16 of the list begins the frame number of entry 2. The last lambda makes test names of
// the rows' names, so they must be unique and hold no spaces or dashes.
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
        // 32 kbit/s frames (one channel) marked stereo from the third on.
        TFindingRow{"AudioBitrateNotForTwoChannels",
                    With([](TLayout& l) {
                      // The start at 2 * 144 + 3 is the fourth header byte of the third frame. Its
                      // top two bits are the channel mode: 11 is one channel, and the mask 3F
                      // makes them 00, stereo. MPEG-1 Layer II allows 32 kbit/s for one channel
                      // only.
                      for (std::size_t at = 2 * kAudioFrame + 3; at < l.audio.size(); at += kAudioFrame)
                        l.audio[at] = static_cast<char>(l.audio[at] & 0x3F);
                    }),
                    "audio-bitrate-mode", kAudioStart + 2 * kAudioFrame},
        TFindingRow{"PcmAudio", With([](TLayout& l) { l.Field(16) = 2; }), "audio-not-mpeg", kAudioStart},
        TFindingRow{"VideoIsNoMpeg", With([](TLayout& l) { l.video[3] = 0; }),
                    "video-no-sequence-header", kVideoStart},
        // 320 pixels wide (the width's 12 bits: 0x140).
        TFindingRow{"PictureLargerThanTheScreen",
                    With([](TLayout& l) {
                      // Byte 4 holds the width's upper 8 bits and the top half of byte 5 its lower
                      // 4, so 14 and 0 give 0x140. The bottom half of byte 5 belongs to the height
                      // and is kept.
                      l.video[4] = 0x14;
                      l.video[5] = static_cast<char>(l.video[5] & 0x0F);
                    }),
                    "video-size", kVideoStart},
        TFindingRow{"FrameCountDiffers", With([](TLayout& l) { l.Field(4) = 25; }),
                    "frame-count-mismatch", kVideoStart},
        TFindingRow{"GOPListSize", With([](TLayout& l) { l.Field(40) = 12; }), "gop-list-size", kGOPStart},
        TFindingRow{"GOPListOrder",
                    With([](TLayout& l) { std::swap_ranges(l.gop_list.begin(), l.gop_list.begin() + 8,
                                                           l.gop_list.begin() + 8); }),
                    "gop-order", kGOPStart},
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
  // The audio lies at 40 but is recorded at 44, and the video is moved likewise. The sizes stay,
  // so the video's recorded end is 4 bytes past the file's.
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
  // The fields take no notice of the padding: the audio is recorded at 36, right after DPG0's
  // header, and lies at 40.
  early.padding = std::string(4, '\0');
  result = Check(early.Bytes());
  EXPECT_EQ(Ids(result, TSeverity::Error),
            (std::vector<std::string>{"audio-shifted", "video-shifted"}));
  audio = Find(result, "audio-shifted");
  EXPECT_EQ(audio->offset, 40u);
  EXPECT_NE(audio->message.find("one starts 4 bytes later"), std::string::npos) << audio->message;

  // DPG1 as though its header had 36 bytes: the audio's start is the pixel
  // format's field, inside the header; both streams start 4 bytes on.
  TLayout early1(1);
  early1.Field(20) -= 4;
  early1.Field(28) -= 4;
  result = Check(early1.Bytes());
  EXPECT_EQ(Ids(result, TSeverity::Error),
            (std::vector<std::string>{"block-in-header", "audio-shifted", "video-shifted"}));
  EXPECT_EQ(Find(result, "audio-shifted")->offset, 40u);
  EXPECT_EQ(Find(result, "video-shifted")->offset, 40u + kAudio.size());
}

TEST_F(CheckTest, GOPListsWithAWrongOffsetOrAMissingEntry) {
  TLayout wrong;
  // Byte 20 of the list is the lowest of entry 2's offset. One byte late, the entry meets no
  // sequence header, and the header it should name is left without an entry: one change, two
  // findings.
  wrong.gop_list[2 * 8 + 4] += 1;  // entry 2's offset one byte late
  TCheckResult result = Check(wrong.Bytes());
  EXPECT_EQ(Ids(result), (std::vector<std::string>{"gop-offset", "gop-missing"}));
  EXPECT_EQ(Find(result, "gop-offset")->offset, kGOPStart + 16);

  TLayout missing;
  missing.gop_list.resize(3 * 8);  // the last group has no entry
  // Without this the header would still record 32 bytes of GOP list for a list of 24.
  missing.Reset();
  result = Check(missing.Bytes());
  ASSERT_EQ(Ids(result), std::vector<std::string>{"gop-missing"});
  // The finding points at the sequence header in the video, as the list has no entry to point at.
  EXPECT_EQ(result.findings.back().offset, 48 + kAudio.size() + 7673);
}

// Entry i of a GOP list as frame and offset.
void SetEntry(TLayout& layout, std::size_t i, std::int32_t frame, std::int32_t offset) {
  layout.gop_list.replace(8 * i, 4, Int32(frame));
  layout.gop_list.replace(8 * i + 4, 4, Int32(offset));
}

TEST_F(CheckTest, OneFaultyGOPEntryDoesNotHideTheOnesAfterIt) {
  const std::string sound = GOPListOf(kVideo);
  ASSERT_EQ(sound.size(), 4u * 8);
  TLayout huge;  // entry 1 points far past the video
  // Frame 6 is right for entry 1; only the offset is not. Entries 2 and 3 have smaller offsets
  // than this one, and must still be taken as sound rather than out of order.
  SetEntry(huge, 1, 6, 0x7FFFFFFF);
  TCheckResult result = Check(huge.Bytes());
  EXPECT_EQ(Ids(result), (std::vector<std::string>{"gop-order", "gop-missing"}));
  EXPECT_EQ(Find(result, "gop-order")->offset, kGOPStart + 8);

  TLayout same_frames;  // every entry gives frame 0: only the frames are wrong
  // The offsets are read back from the sound list and kept. Entry 0 really begins at frame 0, so
  // four entries give three findings.
  for (std::size_t i = 0; i < 4; ++i) SetEntry(same_frames, i, 0, ReadLE32(
      reinterpret_cast<const std::uint8_t*>(sound.data()) + 8 * i + 4));
  result = Check(same_frames.Bytes());
  EXPECT_EQ(Ids(result), (std::vector<std::string>{"gop-frame", "gop-frame", "gop-frame"}));

  TLayout negative;  // a negative size is one fault, not two
  negative.Field(40) = -1;
  result = Check(negative.Bytes());
  EXPECT_EQ(Ids(result, TSeverity::Error), std::vector<std::string>{"gop-list-size"});
}

TEST_F(CheckTest, ABlockThatStartsAtTheFilesEndLeavesNoTrailingBytes) {
  // The audio ends at 140 and the file at 192, where the video is said to start, so 52 bytes lie
  // in the gap. Counted from the audio's end, the same bytes would be reported again as trailing.
  const std::string header =
      fixture::HeaderBytes("DPG1", {24, 24 * 256, 32000, 0, 40, 100, 192, 10, 3});
  const TCheckResult result = Check(header + std::string(152, '\0'));  // 192 bytes
  EXPECT_NE(Find(result, "gap"), nullptr);
  EXPECT_EQ(Find(result, "trailing-bytes"), nullptr) << Find(result, "trailing-bytes")->message;
}

TEST_F(CheckTest, ManyFaultsOfAKindAreListedThenCounted) {
  TLayout layout;
  // Byte 5 of an entry is the second of its offset, so the flipped bit is worth 0x4000, or 16384.
  // The clip's last offset, 7673, is below that, so all four grow by the same amount and stay in
  // rising order.
  for (std::size_t i = 0; i < layout.gop_list.size(); i += 8) layout.gop_list[i + 5] ^= 0x40;
  const TCheckResult result = Check(layout.Bytes());
  std::vector<const TFinding*> offsets;
  for (const TFinding& f : result.findings)
    if (f.id == "gop-offset") offsets.push_back(&f);
  // After three findings of one kind the rest become a single count, which has no offset because
  // it belongs to no one place.
  ASSERT_EQ(offsets.size(), 4u);  // three listed, then the count
  EXPECT_EQ(offsets[2]->offset, kGOPStart + 16);
  EXPECT_EQ(offsets[3]->offset, std::nullopt);
  EXPECT_EQ(offsets[3]->message, "And 1 more like it (4 in all).");
}

TEST_F(CheckTest, AFileOver2GiBIsToldOfTheReportsWrappedSize) {
  fixture::WriteFile(Path("clip.dpg"), TLayout(1).Bytes());
  // The added bytes lie past the video and read as zeros. 2^31 + 10 is above 2147483647, the most
  // a signed 32-bit size can hold. Neither finding is an error, so HasErrors stays false.
  std::filesystem::resize_file(Path("clip.dpg"), (std::uint64_t{1} << 31) + 10);  // sparse
  const TCheckResult result = CheckDPGFile(Path("clip.dpg"));
  const auto ids = Ids(result, TSeverity::Info);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "size-wrap"), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), "trailing-bytes"), ids.end());
  EXPECT_FALSE(result.HasErrors());
}

TEST_F(CheckTest, GapsAndTrailingBytesAreCountedOnlyUpToTheFilesEnd) {
  // 200 bytes: a 40-byte header, a 100-byte audio block, 60 more bytes; the
  // video block would start at 5000.
  auto file = [](std::int32_t video_size) {
    return fixture::HeaderBytes("DPG1", {24, 24 * 256, 32000, 0, 40, 100, 5000, video_size, 3}) +
           std::string(160, '\0');
  };
  // The file ends at 200, so 60 bytes remain after the audio's end at 140. Taken up to the video's
  // recorded start, a gap would claim 4860 bytes, most of which do not exist.
  TCheckResult result = Check(file(10));
  EXPECT_EQ(Find(result, "gap"), nullptr) << Find(result, "gap")->message;
  const TFinding* trailing = Find(result, "trailing-bytes");
  ASSERT_NE(trailing, nullptr);
  EXPECT_EQ(trailing->offset, 140u);
  EXPECT_EQ(trailing->message, "60 bytes at the end of the file belong to no block.");
  EXPECT_NE(Find(result, "block-past-end"), nullptr);

  result = Check(file(0));  // an empty block has no bytes to miss
  EXPECT_EQ(Find(result, "block-past-end"), nullptr) << Find(result, "block-past-end")->message;
  EXPECT_NE(Find(result, "trailing-bytes"), nullptr);
}

#ifndef _WIN32
TEST_F(CheckTest, AReadErrorIsNoShortHeader) {
  // A named pipe has a name in the folder but no stored bytes. Nothing opens its other end, so a
  // check that waited for a writer would hang here instead of giving a finding.
  ASSERT_EQ(mkfifo(Path("fifo.dpg").c_str(), 0600), 0);
  const TCheckResult result = CheckDPGFile(Path("fifo.dpg"));
  EXPECT_EQ(Ids(result), std::vector<std::string>{"cannot-read"});
  EXPECT_NE(result.findings[0].message.find(Path("fifo.dpg")), std::string::npos)
      << result.findings[0].message;
}

TEST_F(CheckTest, AFileThatAnotherProgramHoldsIsCheckedAllTheSame) {
  fixture::WriteFile(Path("clip.dpg"), TLayout(2).Bytes());
  TFileStream held(Path("clip.dpg"), fmOpenRead);  // as a header read holds it: no sharing
  const TCheckResult result = CheckDPGFile(Path("clip.dpg"));
  EXPECT_FALSE(result.HasErrors()) << ::testing::PrintToString(Ids(result));
}
#endif  // Windows keeps its share modes: a file held without sharing can't be opened

// The video's frame-rate code, in every sequence header.
std::string WithFrameRateCode(std::string video, int code) {
  // After the 4-byte start code come 12 bits each of width and height, then byte 7 with the aspect
  // ratio in its top half and the rate code below. The mask F0 keeps the ratio.
  for (std::size_t i = 0; i + 7 < video.size(); ++i)
    if (video.compare(i, 4, std::string("\0\0\1\xB3", 4)) == 0)
      video[i + 7] = static_cast<char>((video[i + 7] & 0xF0) | code);
  return video;
}

TEST_F(CheckTest, FrameRateCodesAreNamedAndComparedWithTheHeader) {
  struct Row {
    int code;
    const char* rate_text;
    bool differs;  // from the header's 24 frames per second
  };
  // Codes 2 and 3 are MPEG-1's own 24 and 25 frames per second. Code 15 has no rate, so there is
  // nothing to compare with the header and no mismatch is reported.
  for (const Row& row : {Row{2, "(24.000 frames per second)", false},
                         Row{3, "(25.000 frames per second)", true},
                         Row{9, "(15.000 frames per second, an unofficial code)", true},
                         Row{12, "(12.000 frames per second, an unofficial code)", true},
                         Row{15, "(a code without a rate)", false}}) {
    TLayout layout;
    layout.video = WithFrameRateCode(kVideo, row.code);
    const TCheckResult result = Check(layout.Bytes());
    const TFinding* format = Find(result, "video-format");
    ASSERT_NE(format, nullptr) << row.code;
    EXPECT_NE(format->message.find(row.rate_text), std::string::npos) << format->message;
    const TFinding* mismatch = Find(result, "frame-rate-mismatch");
    EXPECT_EQ(mismatch != nullptr, row.differs) << row.code;
    if (mismatch != nullptr) {
      EXPECT_EQ(mismatch->severity, TSeverity::Info);
    }
  }
}

// The start of a WAVE file with a format chunk: tag, channels, rate.
std::string WaveStart(std::uint16_t tag, std::uint16_t channels, std::int32_t rate) {
  std::string format(16, '\0');
  format[0] = static_cast<char>(tag), format[1] = static_cast<char>(tag >> 8);
  format[2] = static_cast<char>(channels);
  for (int i = 0; i < 4; ++i) format[4 + i] = static_cast<char>(rate >> (8 * i));
  // A LIST chunk comes before the format chunk, so a reader has to walk the chunks. It holds 3
  // bytes, abc, and a zero that pads it to an even length but is not in its size; a reader that
  // skipped just 3 would miss fmt by one byte.
  return "RIFF" + std::string(4, '\x7f') + "WAVE" + "LIST" + std::string("\3\0\0\0abc\0", 8) +
         "fmt " + std::string("\x10\0\0\0", 4) + format;
}

// An Ogg page whose one packet is a Vorbis identification header.
std::string OggVorbisStart(std::uint8_t channels, std::int32_t rate) {
  // 26 bytes, then a segment count of 1 and the segment's length, 1E, which is 30. The packet
  // begins at byte 28 with 7 + 4 + 1 + 4 = 16 bytes of content and is filled up with 14 zeros.
  std::string page = "OggS" + std::string(22, '\0') + std::string(1, '\1') + std::string(1, '\x1e');
  std::string packet = "\x01vorbis" + std::string(4, '\0') + std::string(1, static_cast<char>(channels));
  for (int i = 0; i < 4; ++i) packet += static_cast<char>(rate >> (8 * i));
  return page + packet + std::string(30 - packet.size(), '\0');
}

TEST_F(CheckTest, OtherAudioCodecsAreNamed) {
  struct Row {
    std::int32_t channels;
    std::string audio;
    const char* format;
  };
  for (const Row& row : {Row{1, WaveStart(0x31, 1, 22050), "A WAVE file of GSM 6.10 audio, 22050 Hz, 1 channel."},
                         Row{2, WaveStart(1, 2, 44100), "A WAVE file of PCM audio, 44100 Hz, 2 channels."},
                         Row{3, OggVorbisStart(2, 32000), "Ogg Vorbis audio, 32000 Hz, 2 channels."}}) {
    TLayout layout;
    layout.audio = row.audio + std::string(200, '\0');
    // Reset rewrites all the fields, the channels too, so the codec's number has to be put in
    // after it.
    layout.Reset();
    layout.Field(16) = row.channels;
    const TCheckResult result = Check(layout.Bytes());
    EXPECT_NE(Find(result, "audio-not-mpeg"), nullptr);
    const TFinding* format = Find(result, "audio-format");
    ASSERT_NE(format, nullptr) << row.format;
    EXPECT_EQ(format->message, row.format);
    EXPECT_EQ(format->offset, kAudioStart);
  }
}

TEST_F(CheckTest, LaterVersionsAreCheckedWithTheirThumbnail) {
  TCheckResult result = Check(TLayout(3).Bytes());
  EXPECT_FALSE(result.HasErrors()) << ::testing::PrintToString(Ids(result));
  EXPECT_EQ(Find(result, "later-version")->severity, TSeverity::Info);
  EXPECT_EQ(result.header_id, kHeaderDPG3);

  result = Check(TLayout(4).Bytes());
  // The 98308 bytes below are a magic of 4 bytes and 256 * 192 pixels of 2 bytes each.
  EXPECT_FALSE(result.HasErrors()) << ::testing::PrintToString(Ids(result));
  EXPECT_EQ(Find(result, "version")->message,
            "A DPG4 header of 48 bytes, then a thumbnail of 98308 bytes.");

  TLayout no_magic(4);
  no_magic.thumbnail[3] = '1';
  result = Check(no_magic.Bytes());
  EXPECT_EQ(Ids(result, TSeverity::Error), std::vector<std::string>{"thumbnail-magic"});
  EXPECT_EQ(Find(result, "thumbnail-magic")->offset, 48u);

  TLayout over_thumbnail(4);  // an audio start that ignores the thumbnail
  over_thumbnail.Field(20) = 48;
  over_thumbnail.Field(24) = static_cast<std::int32_t>(kAudio.size());
  result = Check(over_thumbnail.Bytes());
  EXPECT_NE(Find(result, "blocks-overlap"), nullptr) << ::testing::PrintToString(Ids(result));
}

TEST(CheckTextTest, ControlCharactersInNamesAreEscaped) {
  struct Row {
    std::string name, shown;
  };
  // A backslash is doubled only in a name that has something else to escape; a name without
  // control characters comes out unchanged.
  for (const Row& row : {Row{"a\nb.dpg", "a\\nb.dpg"}, Row{"t\tr\r", "t\\tr\\r"},
                         Row{std::string("e\x1b[1m\x7f", 6), "e\\x1b[1m\\x7f"},
                         Row{"caf\xC3\xA9 \\x.dpg", "caf\xC3\xA9 \\x.dpg"},  // nothing to escape
                         Row{"a\\b\n", "a\\\\b\\n"}}) {
    EXPECT_EQ(EscapedText(row.name), row.shown);
    TCheckResult result;  // a message may hold the name too
    result.findings.push_back({TSeverity::Error, "cannot-read", std::nullopt, "Gone: " + row.name});
    const std::string text = brelund::CheckText(row.name, result);
    // Two line ends belong to the text itself. A raw line feed from the name, or from the message
    // that repeats it, would add to them.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  }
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
  command_line.operands = {Path("clip.dpg"), Path("x.dpg"), odd_name, Path("missing\xE9.dpg")};
  // Status 1 is due on two counts: clip.dpg has an error and the last file cannot be opened. The
  // other files are still reported, in the order given.
  EXPECT_EQ(brelund::RunConsoleModes(command_line, out, stderr), 1);
  // C asks for a repositioning between writing a stream and reading it; this one also starts the
  // reading at the first byte.
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
  std::fclose(out);

  const nlohmann::json files = nlohmann::json::parse(text);  // throws when it is no JSON
  ASSERT_EQ(files.size(), 4u);
  const nlohmann::json& clip = files[0];
  EXPECT_EQ(clip["file"], Path("clip.dpg"));
  EXPECT_EQ(clip["version"], "DPG2");
  EXPECT_EQ(clip["file_size"], broken.Bytes().size());
  EXPECT_EQ(clip["report_file_size"], broken.Bytes().size());
  EXPECT_EQ(clip["total_frame"], 24);
  EXPECT_EQ(clip["frame_rate"], 24.0);
  EXPECT_EQ(clip["play_time_seconds"], 1.0);
  // The size as recorded in the header, 100 too large, not the bytes that are there.
  EXPECT_EQ(clip["video"]["size"], kVideo.size() + 100);
  EXPECT_EQ(clip["pixel_format_name"], "RGB24");
  bool past_end = false;
  for (const auto& finding : clip["findings"])
    past_end |= finding["id"] == "block-past-end" && finding["severity"] == "error" &&
                finding["offset"] == kVideoStart;
  EXPECT_TRUE(past_end) << clip["findings"].dump();

  EXPECT_EQ(files[1]["version"], "DPG3");  // a later version's fields are given too
  EXPECT_EQ(Find(files[1]["findings"], "later-version")["severity"], "info");
  // JSON text is UTF-8, so the lone E9 becomes U+FFFD, and file_hex gives the true bytes: 63 61 66
  // is caf, then E9, then 2E 64 70 67 for .dpg. Only the end is compared because the test folder's
  // path comes before it.
  EXPECT_EQ(files[2]["file"], Path("caf\uFFFD.dpg"));
  EXPECT_TRUE(files[2]["file_hex"].get<std::string>().ends_with("636166e92e647067"));
  // A name that is no UTF-8 in a finding's message, too: the file is missing.
  EXPECT_EQ(files[3]["error"].get<std::string>().find("Cannot open"), 0u);
  EXPECT_TRUE(files[3]["file_hex"].get<std::string>().ends_with("e92e647067"));
}

}  // namespace
}  // namespace dpg
