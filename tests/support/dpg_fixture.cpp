/*
 * Builds DPG files from a layout or from given streams, and reads and writes whole files for
 * tests. A sample's header comes from the library's own EncodeHeader, while HeaderBytes packs
 * fields by hand and so can state values that do not fit the data. Block contents are computed
 * from kind and position alone, so a test can work out the expected bytes without keeping a copy
 * of the file. Failures to read or write are thrown as runtime_error.
 */
#include "dpg_fixture.h"

#include "text.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dpg_format.h"

namespace dpg::fixture {

// The cast to unsigned lets negative fields shift as plain bit patterns; 254 becomes FE 00 00 00.
std::string HeaderBytes(std::string_view magic, const std::vector<std::int32_t>& fields) {
  std::string bytes(magic);
  for (std::int32_t field : fields) {
    auto value = static_cast<std::uint32_t>(field);
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(value >> shift & 0xFF);
  }
  return bytes;
}

// The magic and nine fields take 4 + 9 * 4 = 40 bytes, so the audio starts at 40 and the video
// right behind it.
std::string WrongFrameCountDPG1(const std::string& audio, const std::string& video) {
  const auto audio_size = static_cast<std::int32_t>(audio.size());
  return HeaderBytes("DPG1", {254, 24 * 256, 32000, 0, 40, audio_size, 40 + audio_size,
                              static_cast<std::int32_t>(video.size()), 3}) +
         audio + video;
}

// The lookup's result is used unchecked, so version must be one that it knows.
std::size_t HeaderLength(int version) { return DPGVersionNumber(version)->header_length; }

std::string SampleHeader(const TSampleLayout& layout) {
  const TDPGVersion& version = *DPGVersionNumber(layout.version);
  TDPGHeader header;
  header.TotalFrame = layout.total_frame;
  // The raw rate counts 256ths of a picture per second: 6144 gives 24.0.
  header.FramePerSec = layout.frame_rate_raw / 256.0;
  header.SoundRate = layout.sound_rate;
  header.SoundChannels = layout.sound_channels;
  header.AudioDataStart = static_cast<std::int32_t>(version.header_length);
  header.AudioDataSize = static_cast<std::int32_t>(layout.audio_size);
  header.MovieDataStart = static_cast<std::int32_t>(header.AudioDataStart + layout.audio_size);
  header.MovieDataSize = static_cast<std::int32_t>(layout.movie_size);
  // Without a GOP list its two fields keep the header's defaults.
  if (version.has_gop_list) {
    header.GOPListDataStart = static_cast<std::int32_t>(header.MovieDataStart + layout.movie_size);
    header.GOPListDataSize = static_cast<std::int32_t>(layout.gop_size);
  }
  header.PixelFormat = layout.pixel_format;
  const std::vector<std::uint8_t> bytes = EncodeHeader(version, header);
  return std::string(bytes.begin(), bytes.end());
}

char BlockByte(char kind, std::uint64_t index) {
  // An MPEG-1 sequence start code opens the video block, as in a real file.
  static constexpr unsigned char kSequenceStart[] = {0x00, 0x00, 0x01, 0xB3};
  if (kind == 'm' && index < 4) return static_cast<char>(kSequenceStart[index]);
  // The quotient by 251 keeps the pattern from repeating every 256 bytes: for 'a', index 0 gives
  // 97 and index 256 gives 98.
  return static_cast<char>((index * 31 + static_cast<unsigned char>(kind) + index / 251) & 0xFF);
}

// Gives the same bytes as WriteSampleFile writes for a block, except for a video block filled with
// sequence headers.
std::string BlockBytes(char kind, std::uint64_t size) {
  std::string bytes(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = BlockByte(kind, i);
  return bytes;
}

void WriteSampleFile(const std::string& path, const TSampleLayout& layout) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << SampleHeader(layout);
  auto write_block = [&](char kind, std::uint64_t size) {
    constexpr std::uint64_t kChunk = 1 << 20;
    std::string chunk;
    // The step reads the chunk's size after the body has resized it, so a shorter last chunk ends
    // the loop exactly at size, and a size of 0 writes nothing.
    for (std::uint64_t done = 0; done < size; done += chunk.size()) {
      chunk.resize(std::min(kChunk, size - done));
      for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = kind == 'm' && layout.movie_all_sequence_headers ? BlockByte('m', (done + i) % 4)
                                                                    : BlockByte(kind, done + i);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  };
  // The order must match the offsets in SampleHeader: audio, video, then the GOP list.
  write_block('a', layout.audio_size);
  write_block('m', layout.movie_size);
  if (DPGVersionNumber(layout.version)->has_gop_list) write_block('g', layout.gop_size);
  // Stream errors stick, so this one check also catches a failed open or an earlier failed write.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

namespace {

// The file of a name in UTF-8 on Windows (a name that is no UTF-8 is taken
// in the ANSI code page, as the system's narrow functions take it);
// elsewhere the name's bytes as they are (tests give names that are no
// text of the locale).
std::filesystem::path FixturePath(const std::string& path) {
#ifdef _WIN32
  return IsUtf8(path) ? FileSystemPath(path) : std::filesystem::path(path);
#else
  return std::filesystem::path(path);
#endif
}

}  // namespace

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(FixturePath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(FixturePath(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  // An empty file sets the fail bit on content, but str() still returns an empty string, so it is
  // not an error.
  content << in.rdbuf();
  return content.str();
}

}  // namespace dpg::fixture
