// What reading and writing DPG files need to know of MPEG streams: the
// start codes of MPEG-1 video, its sequence header, and the frame headers
// of MPEG audio Layer II.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define DPG_SCAN_SSE2 1
#endif

namespace dpg::mpeg {

inline constexpr std::uint8_t kPictureStartCode = 0x00;
inline constexpr std::uint8_t kSequenceHeaderCode = 0xB3;
inline constexpr std::uint8_t kExtensionStartCode = 0xB5;
inline constexpr std::uint8_t kSequenceHeaderStart[4] = {0x00, 0x00, 0x01, kSequenceHeaderCode};
// A sequence header without its quantiser matrices, start code included.
inline constexpr std::size_t kSequenceHeaderLength = 12;
// With both matrices, and the 5 bytes of the start code and the extension
// id after it: what tells MPEG-1 from MPEG-2 (see IsMpeg2Video).
inline constexpr std::size_t kSequenceHeaderProbe = kSequenceHeaderLength + 2 * 64 + 5;

// Finds the start codes (00 00 01 xx) of a stream fed to it in pieces, in
// order: 64 bytes at a time where the processor compares 16 at once, else
// with memchr doing the searching.
class TStartCodeScanner {
 public:
  // Calls on_code(position, code) for each start code that the bytes so
  // far complete; position counts from the stream's first byte.
  template <class TOnCode>
  void Feed(const std::uint8_t* data, std::size_t size, TOnCode&& on_code);

 private:
  // The stream's last bytes (up to 3), whose start codes may end in the
  // next piece.
  std::uint8_t carry_[3] = {};
  std::size_t carry_size_ = 0;
  std::uint64_t consumed_ = 0;  // bytes fed so far

  // Calls on_code for the codes whose 01 byte lies at data + first up to
  // (not including) data + last, with first >= 2.
  template <class TOnCode>
  void FindCodes(const std::uint8_t* data, std::size_t first, std::size_t last, TOnCode& on_code);
};

struct TSequenceHeader {
  int width = 0;
  int height = 0;
  int frame_rate_code = 0;  // 1..8 official, 9..13 unofficial (see FrameRate)
};

// The sequence header whose start code begins bytes (at least 8 bytes).
std::optional<TSequenceHeader> ParseSequenceHeader(const std::uint8_t* bytes);
// True when the size bytes, which start with a sequence header, hold an
// MPEG-2 sequence extension right after it (MPEG-2 video has one there,
// MPEG-1 never); size may end early, as a short stream does.
bool IsMpeg2Video(const std::uint8_t* bytes, std::size_t size);
// Frames per second of a frame-rate code, or 0.  Codes 1 to 8 are the
// standard's (23.976, 24, 25, 29.97, 30, 50, 59.94, 60); 9 to 13 are the
// unofficial ones that common encoders write for low rates (15, 5, 10, 12
// and 15 again).
double FrameRate(int frame_rate_code);
bool IsOfficialFrameRateCode(int frame_rate_code);

// An MPEG audio Layer II frame header (MPEG-1, or MPEG-2 at half rates).
struct TAudioFrame {
  int mpeg_version = 1;   // 1 or 2
  int sample_rate = 0;    // Hz
  int bitrate = 0;        // kbit/s
  bool single_channel = false;  // else stereo, joint stereo or two channels
  std::uint32_t length = 0;  // bytes, header included
};

// The Layer II bitrates (kbit/s) of MPEG-1 and of MPEG-2's half rates, in
// the order of their indices in a frame header (index 0, the free format,
// left out).
inline constexpr int kLayer2Bitrates[2][14] = {
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},  // MPEG-1
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};     // MPEG-2

// Whether Layer II takes bitrate in the channel mode: MPEG-1 takes 32, 48,
// 56 and 80 kbit/s only for a single channel, and 224 kbit/s and above only
// for two; MPEG-2's half rates take each of theirs in every mode.
constexpr bool IsLayer2BitrateAllowed(int mpeg_version, int bitrate, bool single_channel) {
  bool known = false;
  for (int rate : kLayer2Bitrates[mpeg_version == 1 ? 0 : 1]) known = known || rate == bitrate;
  if (!known || mpeg_version != 1) return known;
  const bool single_only = bitrate == 32 || bitrate == 48 || bitrate == 56 || bitrate == 80;
  return single_channel ? bitrate <= 192 : !single_only;
}

// The bitrates that IsLayer2BitrateAllowed takes, in kbit/s: "64, 80, ..., 384".
inline std::string Layer2BitrateText(int mpeg_version, bool single_channel) {
  std::string text;
  for (int rate : kLayer2Bitrates[mpeg_version == 1 ? 0 : 1]) {
    if (!IsLayer2BitrateAllowed(mpeg_version, rate, single_channel)) continue;
    text += (text.empty() ? "" : ", ") + std::to_string(rate);
  }
  return text;
}

// The MPEG version whose Layer II has the sample rate: 2 for the half
// rates (16000, 22050, 24000 Hz), else 1.
constexpr int Layer2Version(int sample_rate) {
  return sample_rate == 16000 || sample_rate == 22050 || sample_rate == 24000 ? 2 : 1;
}

// The frame that the 4 bytes begin, when they are a Layer II frame header
// with a 12-bit sync, a known rate and a bitrate that gives its length.
std::optional<TAudioFrame> ParseLayer2Frame(const std::uint8_t* header);
// True for the sample rates of MPEG-1 and MPEG-2 audio.
bool IsMpegAudioSampleRate(int rate);

template <class TOnCode>
void TStartCodeScanner::Feed(const std::uint8_t* data, std::size_t size, TOnCode&& on_code) {
  // Codes that start in the carried bytes and end in this piece.
  std::uint8_t joined[6];
  const std::size_t head = size < 3 ? size : 3;
  std::memcpy(joined, carry_, carry_size_);
  std::memcpy(joined + carry_size_, data, head);
  const std::size_t joined_size = carry_size_ + head;
  const std::uint64_t carry_position = consumed_ - carry_size_;
  for (std::size_t k = 0; k < carry_size_ && k + 3 < joined_size; ++k) {
    if (joined[k] == 0 && joined[k + 1] == 0 && joined[k + 2] == 1)
      on_code(carry_position + k, joined[k + 3]);
  }
  // Codes that lie wholly in this piece: each 01 byte is a candidate; the
  // code byte must be in the piece.
  if (size >= 4) FindCodes(data, 2, size - 1, on_code);
  // Carry the last bytes, whose codes are not decided yet.
  const std::uint8_t* tail_source = size >= 3 ? data + size - 3 : joined + (joined_size > 3 ? joined_size - 3 : 0);
  const std::size_t tail_size = size >= 3 ? 3 : (joined_size < 3 ? joined_size : 3);
  std::memmove(carry_, tail_source, tail_size);
  carry_size_ = tail_size;
  consumed_ += size;
}

template <class TOnCode>
void TStartCodeScanner::FindCodes(const std::uint8_t* data, std::size_t first, std::size_t last,
                                  TOnCode& on_code) {
#ifdef DPG_SCAN_SSE2
  // Per 64 bytes, a bit for each 00 byte and each 01 byte; a code's 01 byte
  // has 00 bytes in the two bits below its own (the bits of the block
  // before carried in).  Blocks start at data, whose first two bytes
  // can't hold a code's 01 byte (first >= 2).
  std::size_t block = 0;
  std::uint64_t zeros_before = 0;  // of the block before; none before data
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  for (; block + 64 <= last; block += 64) {
    std::uint64_t zeros = 0, ones = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + block + 16 * part));
      zeros |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)))) << (16 * part);
      ones |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, one)))) << (16 * part);
    }
    std::uint64_t codes = ones & (zeros << 1 | zeros_before >> 63) & (zeros << 2 | zeros_before >> 62);
    zeros_before = zeros;
    for (; codes != 0; codes &= codes - 1) {
      const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(codes));
      on_code(consumed_ + at - 2, data[at + 1]);
    }
  }
  first = block > first ? block : first;
#endif
  const std::uint8_t* end = data + last;
  for (const std::uint8_t* one = data + first; one < end;) {
    one = static_cast<const std::uint8_t*>(std::memchr(one, 1, static_cast<std::size_t>(end - one)));
    if (one == nullptr) break;
    if (one[-1] == 0 && one[-2] == 0) on_code(consumed_ + static_cast<std::uint64_t>(one - 2 - data), one[1]);
    ++one;
  }
}

}  // namespace dpg::mpeg
