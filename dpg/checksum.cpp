#include "checksum.h"

#include <array>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <nmmintrin.h>
#define DPG_CRC_SSE42 1
#endif

namespace dpg {
namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78;  // CRC-32C, bits reversed

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
    table[i] = crc;
  }
  return table;
}

std::uint32_t FeedTable(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::uint32_t, 256> kTable = MakeTable();
  for (std::size_t i = 0; i < size; ++i) crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#ifdef DPG_CRC_SSE42
// The processor's own CRC-32C instruction, 8 bytes at a time: many times
// faster than a table, so that proving a copy costs little beside it.
__attribute__((target("sse4.2"))) std::uint32_t FeedSSE42(std::uint32_t crc, const std::uint8_t* data,
                                                         std::size_t size) {
#ifdef __x86_64__
  std::uint64_t wide = crc;
  for (; size >= 8; data += 8, size -= 8) {
    std::uint64_t word;
    std::memcpy(&word, data, 8);
    wide = _mm_crc32_u64(wide, word);
  }
  crc = static_cast<std::uint32_t>(wide);
#endif
  for (; size >= 4; data += 4, size -= 4) {
    std::uint32_t word;
    std::memcpy(&word, data, 4);
    crc = _mm_crc32_u32(crc, word);
  }
  for (; size > 0; ++data, --size) crc = _mm_crc32_u8(crc, *data);
  return crc;
}

bool HasSSE42() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

void TChecksum::Feed(const std::uint8_t* data, std::size_t size) {
#ifdef DPG_CRC_SSE42
  if (HasSSE42()) {
    state_ = FeedSSE42(state_, data, size);
    return;
  }
#endif
  state_ = FeedTable(state_, data, size);
}

}  // namespace dpg
