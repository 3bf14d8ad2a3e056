// The format library: headers of every version read and written, the
// start-code scanner against a plain scan, and MPEG audio frame lengths.
#include <gtest/gtest.h>

#include <random>

#include "dpg_fixture.h"
#include "dpg_format.h"
#include "errors.h"
#include "file_stream.h"
#include "mpeg.h"
#include "test_support.h"

namespace dpg {
namespace {

class DPGFormatTest : public testing::TempDirTest {
 protected:
  // Reads the header of a file of these bytes, any version.
  const TDPGVersion* Read(const std::string& bytes, TDPGHeader& header, std::uint64_t& size) {
    fixture::WriteFile(Path("f.dpg"), bytes);
    TFileStream stream(Path("f.dpg"), fmOpenRead);
    return ReadHeader(stream, header, size, /*accepted_only=*/false);
  }
};

TEST_F(DPGFormatTest, LaterVersionsHaveTheSecondVersionsHeader) {
  const std::vector<std::int32_t> fields = {150, 15 * 256, 32000, 3, 98356, 1000, 99356, 5000,
                                            104356, 80, 3};
  for (const char* magic : {"DPG3", "DPG4"}) {
    TDPGHeader header;
    std::uint64_t size = 0;
    const TDPGVersion* version = Read(fixture::HeaderBytes(magic, fields) + "rest", header, size);
    ASSERT_NE(version, nullptr) << magic;
    EXPECT_STREQ(version->name, magic);
    EXPECT_FALSE(version->accepted);
    EXPECT_EQ(size, 52u);
    EXPECT_EQ(header.SoundChannels, 3);
    EXPECT_EQ(header.GOPListDataStart, 104356);
    EXPECT_EQ(header.GOPListDataSize, 80);
    EXPECT_EQ(header.PixelFormat, 3);
    // The splitter and the report know no such version.
    TDPGHeader untouched;
    fixture::WriteFile(Path("f.dpg"), fixture::HeaderBytes(magic, fields));
    TFileStream stream(Path("f.dpg"), fmOpenRead);
    EXPECT_EQ(ReadHeader(stream, untouched, size, /*accepted_only=*/true), nullptr);
    EXPECT_EQ(untouched, TDPGHeader{});
  }
  EXPECT_EQ(DPGVersionNumber(4)->thumbnail_length, 98308u);
}

TEST_F(DPGFormatTest, EncodedHeadersReadBackForEveryVersion) {
  TDPGHeader written;
  written.TotalFrame = 150;
  written.FramePerSec = 3848 / 256.0;
  written.SoundRate = 32000;
  written.AudioDataStart = 48;
  written.AudioDataSize = -5;
  written.MovieDataStart = 1 << 30;
  written.MovieDataSize = 7;
  written.GOPListDataStart = 99;
  written.GOPListDataSize = 16;
  written.PixelFormat = 1;
  for (const TDPGVersion& version : DPGVersions()) {
    const std::vector<std::uint8_t> bytes = EncodeHeader(version, written);
    ASSERT_EQ(bytes.size(), version.header_length);
    TDPGHeader read;
    std::uint64_t size = 0;
    ASSERT_EQ(Read(std::string(bytes.begin(), bytes.end()), read, size), &version);
    TDPGHeader expected = written;
    if (!version.has_gop_list) expected.GOPListDataStart = expected.GOPListDataSize = 0;
    if (!version.pixel_format_offset) expected.PixelFormat = 3;
    EXPECT_EQ(read, expected) << version.name;
  }
}

TEST_F(DPGFormatTest, AHeaderCutShortIsAnEndOfFile) {
  const std::string dpg2 = fixture::HeaderBytes("DPG2", std::vector<std::int32_t>(11, 1));
  for (std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{47}}) {
    TDPGHeader header;
    std::uint64_t size = 0;
    try {
      Read(dpg2.substr(0, length), header, size);
      ADD_FAILURE() << length;
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Code(), make_error_code(TFileErrc::EndOfFile));
      EXPECT_EQ(size, length);
    }
  }
}

TEST(ThumbnailTest, PixelsAreBlueGreenRedBelowTheTopBit) {
  EXPECT_EQ(ThumbnailPixel(0, 0, 0), 0x8000);
  EXPECT_EQ(ThumbnailPixel(255, 0, 0), 0x801F);
  EXPECT_EQ(ThumbnailPixel(0, 255, 0), 0x83E0);
  EXPECT_EQ(ThumbnailPixel(0, 0, 255), 0xFC00);
  EXPECT_EQ(ThumbnailPixel(8, 16, 24), 0x8000 | 3 << 10 | 2 << 5 | 1);
}

// Start codes as a plain byte-by-byte search finds them.
std::vector<std::pair<std::uint64_t, std::uint8_t>> NaiveCodes(const std::vector<std::uint8_t>& s) {
  std::vector<std::pair<std::uint64_t, std::uint8_t>> codes;
  for (std::size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) codes.emplace_back(i, s[i + 3]);
  return codes;
}

std::vector<std::pair<std::uint64_t, std::uint8_t>> ScannedCodes(
    const std::vector<std::uint8_t>& stream, const std::vector<std::size_t>& pieces) {
  std::vector<std::pair<std::uint64_t, std::uint8_t>> codes;
  mpeg::TStartCodeScanner scanner;
  std::size_t at = 0;
  for (std::size_t piece : pieces) {
    scanner.Feed(stream.data() + at, piece,
                 [&](std::uint64_t position, std::uint8_t code) { codes.emplace_back(position, code); });
    at += piece;
  }
  return codes;
}

TEST(StartCodeScannerTest, FindsWhatAPlainScanFindsHoweverTheStreamIsCut) {
  // Bytes rich in zeros and ones, so that codes and near-codes abound; in
  // small pieces, and in pieces long enough for the search by blocks.
  for (unsigned seed = 1; seed <= 600; ++seed) {
    std::mt19937 random(seed);
    const std::size_t longest_piece = seed <= 300 ? 9 : 300;
    std::vector<std::uint8_t> stream(std::uniform_int_distribution<std::size_t>(0, 400 + 8 * longest_piece)(random));
    for (auto& byte : stream) byte = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 3)(random));
    std::vector<std::size_t> pieces;
    for (std::size_t left = stream.size(); left > 0;) {
      const std::size_t piece = std::min(left, std::uniform_int_distribution<std::size_t>(0, longest_piece)(random));
      pieces.push_back(piece);
      left -= piece;
    }
    ASSERT_EQ(ScannedCodes(stream, pieces), NaiveCodes(stream)) << "seed " << seed;
  }
}

TEST(StartCodeScannerTest, ACodeSplitAtEachByteAcrossTwoPieces) {
  const std::vector<std::uint8_t> stream = {7, 0, 0, 1, 0xB3, 9, 0, 0, 1, 0x00, 5};
  for (std::size_t cut = 0; cut <= stream.size(); ++cut)
    EXPECT_EQ(ScannedCodes(stream, {cut, stream.size() - cut}), NaiveCodes(stream)) << cut;
}

TEST(AudioFrameTest, LayerTwoFrameLengths) {
  struct Row {
    std::uint8_t header[4];
    std::optional<std::uint32_t> length;
    int sample_rate;
  };
  // FF FD: MPEG-1 Layer II; FF F5: MPEG-2.  Byte 2: bitrate index, rate
  // index, padding bit.
  const Row rows[] = {
      {{0xFF, 0xFD, 0x18, 0x00}, 144, 32000},      // 32 kbit/s at 32 kHz
      {{0xFF, 0xFD, 0x1A, 0x00}, 145, 32000},      // ... padded
      {{0xFF, 0xFD, 0x80, 0x00}, 417, 44100},      // 128 kbit/s at 44.1 kHz
      {{0xFF, 0xFD, 0x82, 0x00}, 418, 44100},      // ... padded
      {{0xFF, 0xFD, 0xE4, 0x00}, 1152, 48000},     // 384 kbit/s at 48 kHz
      {{0xFF, 0xF5, 0x84, 0x00}, 384, 24000},      // MPEG-2, 64 kbit/s at 24 kHz
      {{0xFF, 0xF5, 0x82, 0x00}, 418, 22050},      // MPEG-2, 64 kbit/s at 22.05 kHz, padded
      {{0xFF, 0xFD, 0x08, 0x00}, std::nullopt, 0},  // free format: no length
      {{0xFF, 0xFD, 0xF8, 0x00}, std::nullopt, 0},  // bad bitrate index
      {{0xFF, 0xFD, 0x1C, 0x00}, std::nullopt, 0},  // bad rate index
      {{0xFF, 0xFB, 0x18, 0x00}, std::nullopt, 0},  // Layer III
      {{0xFF, 0xED, 0x18, 0x00}, std::nullopt, 0},  // no 12-bit sync
  };
  for (const Row& row : rows) {
    const auto frame = mpeg::ParseLayer2Frame(row.header);
    ASSERT_EQ(frame.has_value(), row.length.has_value()) << int{row.header[2]};
    if (!frame) continue;
    EXPECT_EQ(frame->length, *row.length) << int{row.header[2]};
    EXPECT_EQ(frame->sample_rate, row.sample_rate);
  }
}

}  // namespace
}  // namespace dpg
