#include "mpeg.h"

namespace dpg::mpeg {

std::optional<TSequenceHeader> ParseSequenceHeader(const std::uint8_t* bytes) {
  if (bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1 || bytes[3] != kSequenceHeaderCode)
    return std::nullopt;
  TSequenceHeader header;
  header.width = bytes[4] << 4 | bytes[5] >> 4;
  header.height = (bytes[5] & 0x0F) << 8 | bytes[6];
  header.frame_rate_code = bytes[7] & 0x0F;
  return header;
}

bool IsMpeg2Video(const std::uint8_t* bytes, std::size_t size) {
  if (size < kSequenceHeaderLength) return false;
  // Each quantiser matrix that the header loads adds 64 bytes; the flag of
  // the second one is the last bit of the first matrix, when there is one.
  std::size_t length = kSequenceHeaderLength;
  if ((bytes[11] & 0x02) != 0) {
    length += 64;
    if (size < length) return false;
    if ((bytes[length - 1] & 0x01) != 0) length += 64;
  } else if ((bytes[11] & 0x01) != 0) {
    length += 64;
  }
  if (size < length + 5) return false;
  const std::uint8_t* next = bytes + length;
  // The sequence extension's id is 1.
  return next[0] == 0 && next[1] == 0 && next[2] == 1 && next[3] == kExtensionStartCode &&
         next[4] >> 4 == 1;
}

double FrameRate(int frame_rate_code) {
  static constexpr double kRates[] = {0,  24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50,
                                      60000.0 / 1001, 60, 15, 5, 10, 12, 15};
  return frame_rate_code >= 1 && frame_rate_code <= 13 ? kRates[frame_rate_code] : 0;
}

bool IsOfficialFrameRateCode(int frame_rate_code) {
  return frame_rate_code >= 1 && frame_rate_code <= 8;
}

namespace {
constexpr int kSampleRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
}

bool IsMpegAudioSampleRate(int rate) {
  for (const auto& rates : kSampleRates)
    for (int known : rates)
      if (rate == known) return true;
  return false;
}

std::optional<TAudioFrame> ParseLayer2Frame(const std::uint8_t* header) {
  // 12 sync bits; then the version bit (1: MPEG-1), the layer (10: II).
  if (header[0] != 0xFF || (header[1] & 0xF0) != 0xF0) return std::nullopt;
  if (((header[1] >> 1) & 3) != 2) return std::nullopt;
  TAudioFrame frame;
  frame.mpeg_version = (header[1] & 0x08) != 0 ? 1 : 2;
  const int bitrate_index = header[2] >> 4;
  const int rate_index = (header[2] >> 2) & 3;
  // Index 0 is the free format, whose length no header tells; 15 is bad.
  if (bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return std::nullopt;
  frame.bitrate = kLayer2Bitrates[frame.mpeg_version - 1][bitrate_index - 1];
  frame.single_channel = header[3] >> 6 == 3;
  frame.sample_rate = kSampleRates[frame.mpeg_version - 1][rate_index];
  const int padding = (header[2] >> 1) & 1;
  // Layer II frames hold 1152 samples: 144 bytes per kbit/s and kHz.
  frame.length = static_cast<std::uint32_t>(144 * 1000 * frame.bitrate / frame.sample_rate + padding);
  return frame;
}

}  // namespace dpg::mpeg
