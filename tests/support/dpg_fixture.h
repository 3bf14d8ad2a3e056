// Builds DPG files for tests, benchmarks and the sample of the README.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dpg::fixture {

// The magic followed by the fields as little-endian 32-bit integers.
std::string HeaderBytes(std::string_view magic, const std::vector<std::int32_t>& fields);

struct TSampleLayout {
  int version = 1;  // 0, 1 or 2
  std::int32_t total_frame = 1500;
  std::int32_t frame_rate_raw = 24 * 256;
  std::int32_t sound_rate = 32000;
  std::int32_t sound_channels = 0;
  std::int32_t pixel_format = 3;
  std::uint64_t audio_size = 1000;
  std::uint64_t movie_size = 5000;
  std::uint64_t gop_size = 64;  // versions with a GOP list only
  bool movie_all_sequence_headers = false;  // a video block of 00 00 01 B3 only
};

std::size_t HeaderLength(int version);

// The header of a file laid out as header, audio block, video block and
// (DPG2) GOP list, one after the other.
std::string SampleHeader(const TSampleLayout& layout);

// The bytes of block kind ('a' audio, 'm' movie, 'g' GOP list) at position
// index within it: distinct per block, so a swapped or shifted copy shows.
char BlockByte(char kind, std::uint64_t index);
std::string BlockBytes(char kind, std::uint64_t size);

// Writes the whole sample file, streaming large blocks.
void WriteSampleFile(const std::string& path, const TSampleLayout& layout);

// A DPG1 file of the two streams (the test clip's: 24 pictures) whose
// header says 254 frames: a file that repair mends.
std::string WrongFrameCountDPG1(const std::string& audio, const std::string& video);

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

}  // namespace dpg::fixture
