// The DPG file format: its versions, the header's fields and where they lie,
// the thumbnail block of DPG4 and the GOP list's entries.  This is the one
// place that knows a byte position of the format; everything else asks here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "screen_size.h"  // the players' screen, which the pictures fill and the thumbnail shows

namespace dpg {

class TFileStream;

// The magic "DPG0" ... "DPG4" read as a little-endian 32-bit integer.
inline constexpr std::int32_t kHeaderDPG0 = 0x30475044;
inline constexpr std::int32_t kHeaderDPG1 = 0x31475044;
inline constexpr std::int32_t kHeaderDPG2 = 0x32475044;
inline constexpr std::int32_t kHeaderDPG3 = 0x33475044;
inline constexpr std::int32_t kHeaderDPG4 = 0x34475044;

// A DPG header in memory.  Callers zero-fill it; fields that the file's
// version does not carry stay 0.
struct TDPGHeader {
  std::int32_t TotalFrame = 0;
  double FramePerSec = 0.0;  // raw fixed point with 8 fraction bits / 256
  std::int32_t SoundRate = 0;
  std::int32_t SoundChannels = 0;  // 0: MPEG-1 Audio Layer II, else channels
  std::int32_t AudioDataStart = 0;
  std::int32_t AudioDataSize = 0;
  std::int32_t MovieDataStart = 0;
  std::int32_t MovieDataSize = 0;
  std::int32_t GOPListDataStart = 0;  // versions with a GOP list only
  std::int32_t GOPListDataSize = 0;
  std::int32_t PixelFormat = 0;       // DPG0 files count as 3

  bool operator==(const TDPGHeader&) const = default;
};

// What the format's versions differ in.
struct TDPGVersion {
  int number;                    // 0 for DPG0, ...
  std::int32_t magic;            // kHeaderDPG0, ...
  const char* name;              // "DPG0", ...
  std::size_t header_length;     // bytes of the header's fields, magic included
  bool has_gop_list;             // GOP list start and size fields, and the block
  std::optional<std::size_t> pixel_format_offset;  // none: the format counts as 3
  std::size_t thumbnail_length;  // bytes of the thumbnail block after the header, or 0
  bool accepted;                 // the splitter and the report take it
};

// The versions, oldest first.
const std::vector<TDPGVersion>& DPGVersions();
// The version with this magic, or with this number; nullptr when none.
const TDPGVersion* FindDPGVersion(std::int32_t magic);
const TDPGVersion* DPGVersionNumber(int number);

// Where the header's fields lie, counted from the file's first byte.
inline constexpr std::size_t kFrameCountField = 4;
inline constexpr std::size_t kFrameRateField = 8;
inline constexpr std::size_t kSoundRateField = 12;
inline constexpr std::size_t kSoundChannelsField = 16;
inline constexpr std::size_t kAudioStartField = 20;
inline constexpr std::size_t kAudioSizeField = 24;
inline constexpr std::size_t kMovieStartField = 28;
inline constexpr std::size_t kMovieSizeField = 32;
inline constexpr std::size_t kGOPListStartField = 36;
inline constexpr std::size_t kGOPListSizeField = 40;
inline constexpr std::size_t kMagicLength = 4;
inline constexpr std::size_t kLongestHeader = 48;
inline constexpr std::int32_t kDefaultPixelFormat = 3;  // RGB24
// The pixel formats a header can name (RGB15, RGB18, RGB21, RGB24).
inline bool IsKnownPixelFormat(std::int32_t format) { return format >= 0 && format <= kDefaultPixelFormat; }

// Block starts are unsigned 32-bit positions: from 2 GiB up a header holds
// them as the negative numbers of their bits.
inline constexpr std::uint64_t kLastBlockStart = 0xFFFFFFFF;
inline std::uint64_t BlockStart(std::int32_t field) { return static_cast<std::uint32_t>(field); }
inline std::int32_t BlockStartField(std::uint64_t start) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(start));
}

// The thumbnail block of DPG4: "THM0", then a screen of pixels of 16 bits,
// little-endian: bit 15 set, then five bits each of blue, green and red.
inline constexpr char kThumbnailMagic[] = "THM0";
inline constexpr int kThumbnailWidth = kScreenWidth, kThumbnailHeight = kScreenHeight;
inline constexpr std::size_t kThumbnailPixelBytes = 2 * kThumbnailWidth * kThumbnailHeight;
inline constexpr std::size_t kThumbnailBlockLength = 4 + kThumbnailPixelBytes;
std::uint16_t ThumbnailPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// The GOP list: per group of pictures, the number of its first picture and
// the offset of its sequence header within the video block.
inline constexpr std::size_t kGOPEntryLength = 8;
struct TGOPEntry {
  std::int32_t frame;
  std::int32_t offset;
  bool operator==(const TGOPEntry&) const = default;
};
TGOPEntry DecodeGOPEntry(const std::uint8_t* bytes);
void EncodeGOPEntry(const TGOPEntry& entry, std::uint8_t* bytes);

// Little-endian 32-bit integers, two's complement.
std::int32_t ReadLE32(const std::uint8_t* bytes);
void WriteLE32(std::int32_t value, std::uint8_t* bytes);
inline std::uint16_t ReadLE16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// The bytes as hexadecimal pairs, for messages ("00 00 01 B3").
std::string HexBytes(const std::uint8_t* bytes, std::size_t count);

// The frame rate as the header stores it: frames per second times 256,
// rounded to the nearest integer.
std::int32_t RawFrameRate(double frames_per_second);

// The fields that version carries, taken from its header_length bytes,
// into header; fields it lacks are left as they are (DPG0's pixel format
// becomes 3).
void DecodeHeaderFields(const TDPGVersion& version, const std::uint8_t* bytes, TDPGHeader& header);
// The header_length bytes of a header of version with header's fields.
std::vector<std::uint8_t> EncodeHeader(const TDPGVersion& version, const TDPGHeader& header);

// Reads the header at the start of an open stream.  file_size receives the
// stream's size first, then the header its fields; the result is the
// version, or nullptr (header untouched) when the magic is no version's,
// or, with accepted_only, no version that the splitter and the report take.
// A stream that ends inside the header fails with EReadError (its code
// TFileErrc::EndOfFile); other read errors pass through as they come.
const TDPGVersion* ReadHeader(TFileStream& stream, TDPGHeader& header, std::uint64_t& file_size,
                              bool accepted_only);

}  // namespace dpg
