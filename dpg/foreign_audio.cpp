/*
 * Describes an audio block that is no MPEG audio from its first bytes. DescribeForeignAudio tries
 * a WAVE file, then an Ogg stream; both readers compare lengths with size before they read a
 * field, so a short probe gives less detail or nullopt. A container recognised without a readable
 * format inside still gives a result, with rate and channels 0.
 */
#include "foreign_audio.h"

#include <cstring>

#include "dpg_format.h"

namespace dpg {
namespace {

bool StartsWith(const std::uint8_t* bytes, std::size_t size, const char* text) {
  const std::size_t length = std::strlen(text);
  return size >= length && std::memcmp(bytes, text, length) == 0;
}

std::string WaveCodecName(std::uint16_t format_tag) {
  switch (format_tag) {
    case 0x0001: return "PCM";
    case 0x0002: return "Microsoft ADPCM";
    case 0x0003: return "IEEE float";
    case 0x0006: return "A-law";
    case 0x0007: return "mu-law";
    case 0x0011: return "IMA ADPCM";
    case 0x0031: return "GSM 6.10";
    case 0x0050: return "MPEG audio";
    case 0x0055: return "MPEG Layer III";
    case 0xFFFE: return "extensible";
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string name = "format 0x";
  // From the highest four bits to the lowest: 0x1234 gives the digits 1, 2, 3 and 4 in turn, and
  // leading zeros are kept.
  for (int shift = 12; shift >= 0; shift -= 4) name += kDigits[format_tag >> shift & 15];
  return name;
}

// RIFF size WAVE, then chunks of id, size and data (padded to even sizes).
std::optional<TForeignAudio> DescribeWave(const std::uint8_t* bytes, std::size_t size) {
  if (!StartsWith(bytes, size, "RIFF") || size < 12 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
    return std::nullopt;
  TForeignAudio audio{"WAVE", "no format chunk", 0, 0};
  for (std::size_t at = 12; at + 8 <= size;) {
    const auto chunk_size = static_cast<std::uint32_t>(ReadLE32(bytes + at + 4));
    if (std::memcmp(bytes + at, "fmt ", 4) == 0 && at + 8 + 16 <= size) {
      const std::uint8_t* format = bytes + at + 8;
      audio.codec = WaveCodecName(ReadLE16(format));
      audio.channels = ReadLE16(format + 2);
      audio.sample_rate = static_cast<std::uint32_t>(ReadLE32(format + 4));
      return audio;
    }
    // A chunk larger than the bytes at hand ends the search, which also keeps the sum below from
    // wrapping.
    if (chunk_size > size) break;
    // Chunk header, data and pad byte: a chunk at 12 with 5 bytes of data puts the next one at 26.
    at += 8 + chunk_size + (chunk_size & 1);
  }
  return audio;
}

// An Ogg page header of 27 bytes and its segment table, then the first
// packet: 1 "vorbis", the version (4 bytes), channels (1), rate (4).
std::optional<TForeignAudio> DescribeOgg(const std::uint8_t* bytes, std::size_t size) {
  if (!StartsWith(bytes, size, "OggS") || size < 27) return std::nullopt;
  TForeignAudio audio{"Ogg", "an unknown codec", 0, 0};
  // Byte 26 counts the table's one-byte entries, so with one segment the packet starts at 28.
  const std::size_t packet = 27 + std::size_t{bytes[26]};
  if (packet + 16 <= size && bytes[packet] == 1 && std::memcmp(bytes + packet + 1, "vorbis", 6) == 0) {
    audio.codec = "Vorbis";
    audio.channels = bytes[packet + 11];
    audio.sample_rate = static_cast<std::uint32_t>(ReadLE32(bytes + packet + 12));
  }
  return audio;
}

}  // namespace

std::optional<TForeignAudio> DescribeForeignAudio(const std::uint8_t* bytes, std::size_t size) {
  if (auto wave = DescribeWave(bytes, size)) return wave;
  return DescribeOgg(bytes, size);
}

}  // namespace dpg
