/*
 * Converts DPG headers, GOP list entries and thumbnail pixels between program values and the bytes
 * of a file, in little-endian order whatever the host. One table of versions drives the header
 * code: ReadHeader looks up the magic there, reads as many bytes as that row gives and decodes
 * them by its flags. EncodeHeader works from the same kind of row in the other direction, so a
 * change of layout must suit both.
 */
#include "dpg_format.h"

#include <cmath>
#include <cstdio>

#include "file_stream.h"

namespace dpg {

// The table is built on the first call and lives until the program exits, so the row pointers that
// the two lookups below return can be kept.
const std::vector<TDPGVersion>& DPGVersions() {
  // DPG3 keeps DPG2's header; DPG4 adds a thumbnail between it and the
  // audio.  Only the first three are taken by the splitter and the report.
  static const std::vector<TDPGVersion> kVersions = {
      {0, kHeaderDPG0, "DPG0", 36, false, std::nullopt, 0, true},
      {1, kHeaderDPG1, "DPG1", 40, false, 36, 0, true},
      {2, kHeaderDPG2, "DPG2", 48, true, 44, 0, true},
      {3, kHeaderDPG3, "DPG3", 48, true, 44, 0, false},
      {4, kHeaderDPG4, "DPG4", 48, true, 44, kThumbnailBlockLength, false},
  };
  return kVersions;
}

const TDPGVersion* FindDPGVersion(std::int32_t magic) {
  for (const TDPGVersion& version : DPGVersions())
    if (version.magic == magic) return &version;
  return nullptr;
}

const TDPGVersion* DPGVersionNumber(int number) {
  for (const TDPGVersion& version : DPGVersions())
    if (version.number == number) return &version;
  return nullptr;
}

// Five bits per colour, with red lowest and the top bit set: red 255, green 128, blue 0 gives
// 0x8000 | 16 << 5 | 31 = 0x821F.
std::uint16_t ThumbnailPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<std::uint16_t>(0x8000 | (blue >> 3) << 10 | (green >> 3) << 5 | red >> 3);
}

std::int32_t ReadLE32(const std::uint8_t* bytes) {
  // Each byte is widened to unsigned first, since a top byte of 0x80 or more shifted by 24 would
  // not fit a signed int.
  return static_cast<std::int32_t>(std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                   std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
}

void WriteLE32(std::int32_t value, std::uint8_t* bytes) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

TGOPEntry DecodeGOPEntry(const std::uint8_t* bytes) { return {ReadLE32(bytes), ReadLE32(bytes + 4)}; }

void EncodeGOPEntry(const TGOPEntry& entry, std::uint8_t* bytes) {
  WriteLE32(entry.frame, bytes);
  WriteLE32(entry.offset, bytes + 4);
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  // Room for a space, two digits and the terminating zero.
  char two[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += two;
  }
  return text;
}

std::int32_t RawFrameRate(double frames_per_second) {
  // The rate is stored in 256ths and rounded: 23.976 gives 6137.856, so 6138, which decodes to
  // 23.9765625 and encodes to 6138 again.
  return static_cast<std::int32_t>(std::llround(frames_per_second * 256));
}

// The bytes must span the version's whole header. Without a GOP list, the two GOP fields of the
// header keep the values they came with.
void DecodeHeaderFields(const TDPGVersion& version, const std::uint8_t* bytes, TDPGHeader& header) {
  header.TotalFrame = ReadLE32(bytes + kFrameCountField);
  header.FramePerSec = ReadLE32(bytes + kFrameRateField) / 256.0;
  header.SoundRate = ReadLE32(bytes + kSoundRateField);
  header.SoundChannels = ReadLE32(bytes + kSoundChannelsField);
  header.AudioDataStart = ReadLE32(bytes + kAudioStartField);
  header.AudioDataSize = ReadLE32(bytes + kAudioSizeField);
  header.MovieDataStart = ReadLE32(bytes + kMovieStartField);
  header.MovieDataSize = ReadLE32(bytes + kMovieSizeField);
  if (version.has_gop_list) {
    header.GOPListDataStart = ReadLE32(bytes + kGOPListStartField);
    header.GOPListDataSize = ReadLE32(bytes + kGOPListSizeField);
  }
  header.PixelFormat = version.pixel_format_offset ? ReadLE32(bytes + *version.pixel_format_offset)
                                                   : kDefaultPixelFormat;
}

std::vector<std::uint8_t> EncodeHeader(const TDPGVersion& version, const TDPGHeader& header) {
  // The vector starts zeroed, so bytes that no field covers are written as zero.
  std::vector<std::uint8_t> bytes(version.header_length);
  WriteLE32(version.magic, bytes.data());
  WriteLE32(header.TotalFrame, &bytes[kFrameCountField]);
  WriteLE32(RawFrameRate(header.FramePerSec), &bytes[kFrameRateField]);
  WriteLE32(header.SoundRate, &bytes[kSoundRateField]);
  WriteLE32(header.SoundChannels, &bytes[kSoundChannelsField]);
  WriteLE32(header.AudioDataStart, &bytes[kAudioStartField]);
  WriteLE32(header.AudioDataSize, &bytes[kAudioSizeField]);
  WriteLE32(header.MovieDataStart, &bytes[kMovieStartField]);
  WriteLE32(header.MovieDataSize, &bytes[kMovieSizeField]);
  if (version.has_gop_list) {
    WriteLE32(header.GOPListDataStart, &bytes[kGOPListStartField]);
    WriteLE32(header.GOPListDataSize, &bytes[kGOPListSizeField]);
  }
  if (version.pixel_format_offset) WriteLE32(header.PixelFormat, &bytes[*version.pixel_format_offset]);
  return bytes;
}

const TDPGVersion* ReadHeader(TFileStream& stream, TDPGHeader& header, std::uint64_t& file_size,
                              bool accepted_only) {
  // Set before the magic is judged, so the caller has the size even when null is returned; the
  // header is then left untouched.
  file_size = static_cast<std::uint64_t>(stream.Size());
  // Must hold the longest header_length in the table, now 48.
  std::uint8_t bytes[kLongestHeader];
  stream.ReadBuffer(bytes, kMagicLength);
  const TDPGVersion* version = FindDPGVersion(ReadLE32(bytes));
  if (version == nullptr || (accepted_only && !version->accepted)) return nullptr;
  stream.ReadBuffer(bytes + kMagicLength, version->header_length - kMagicLength);
  DecodeHeaderFields(*version, bytes, header);
  return version;
}

}  // namespace dpg
