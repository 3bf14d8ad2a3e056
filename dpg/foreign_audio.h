// Audio blocks that are no MPEG audio: a non-zero channel count in the
// header marks them.  Converters put a WAVE file there (GSM 6.10 with one
// channel) or an Ogg Vorbis stream (three channels, in later versions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace dpg {

struct TForeignAudio {
  std::string container;  // "WAVE" or "Ogg"
  std::string codec;      // "GSM 6.10", "Vorbis", "PCM", "format 0x1234", ...
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
};

// How many bytes of a block's start DescribeForeignAudio looks at, at most.
inline constexpr std::size_t kForeignAudioProbe = 512;

// What the block that starts with these bytes holds, when they open a WAVE
// file with a format chunk, or an Ogg stream with a Vorbis identification
// header; nullopt otherwise.
std::optional<TForeignAudio> DescribeForeignAudio(const std::uint8_t* bytes, std::size_t size);

}  // namespace dpg
