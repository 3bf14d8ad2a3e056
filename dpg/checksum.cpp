/*
 * Feed cuts the bytes into 32-byte groups, topping up a group left from the last call first, and
 * FeedGroups runs each group's four words into four CRCs. The processor's instruction is used
 * where it exists and a table otherwise, with equal results. How the bytes are spread over calls
 * makes no difference to the checksum. The value method works on a copy of the state, so feeding
 * may go on after it.
 */
#include "checksum.h"

#include <algorithm>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <nmmintrin.h>
// Says that the build can hold the instruction; whether the processor has it is asked at run time
// by HasSSE42.
#define DPG_CRC_SSE42 1
#endif

namespace dpg {
namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78;  // CRC-32C, bits reversed

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    // The lowest bit leaves first, which is why the polynomial is stored with its bits reversed.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
    table[i] = crc;
  }
  return table;
}

std::uint32_t FeedTable(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::uint32_t, 256> kTable = MakeTable();
  // One table entry stands for the eight single-bit steps of a byte.
  for (std::size_t i = 0; i < size; ++i) crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#ifdef DPG_CRC_SSE42
// Two 4-byte steps, the lower half first, equal one 8-byte step, which 32-bit processors lack. The
// copy by memcpy allows any alignment.
__attribute__((target("sse4.2"))) std::uint32_t FeedWordSSE42(std::uint32_t crc, const std::uint8_t* word) {
  std::uint32_t halves[2];
  std::memcpy(halves, word, 8);
  return _mm_crc32_u32(_mm_crc32_u32(crc, halves[0]), halves[1]);
}

// The groups of 4 words, each word into its own CRC: the four chains of
// the instruction run side by side.
__attribute__((target("sse4.2"))) void FeedGroupsSSE42(TChecksum::TValue& state, const std::uint8_t* data,
                                                       std::size_t groups) {
#ifdef __x86_64__
  std::uint64_t crc[4] = {state[0], state[1], state[2], state[3]};
  for (; groups > 0; --groups, data += 32) {
    std::uint64_t words[4];
    std::memcpy(words, data, 32);
    for (int lane = 0; lane < 4; ++lane) crc[lane] = _mm_crc32_u64(crc[lane], words[lane]);
  }
  // The 64-bit instruction leaves the upper half zero, so nothing is lost here.
  for (int lane = 0; lane < 4; ++lane) state[lane] = static_cast<std::uint32_t>(crc[lane]);
#else
  for (; groups > 0; --groups, data += 32)
    for (int lane = 0; lane < 4; ++lane) state[lane] = FeedWordSSE42(state[lane], data + 8 * lane);
#endif
}

bool HasSSE42() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

std::uint32_t FeedWord(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size) {
#ifdef DPG_CRC_SSE42
  // A shorter last word goes through the table, which takes any length.
  if (HasSSE42() && size == 8) return FeedWordSSE42(crc, bytes);
#endif
  return FeedTable(crc, bytes, size);
}

void FeedGroups(TChecksum::TValue& state, const std::uint8_t* data, std::size_t groups) {
#ifdef DPG_CRC_SSE42
  if (HasSSE42()) return FeedGroupsSSE42(state, data, groups);
#endif
  for (; groups > 0; --groups, data += 32)
    for (int lane = 0; lane < 4; ++lane) state[lane] = FeedWord(state[lane], data + 8 * lane, 8);
}

}  // namespace

void TChecksum::Feed(const std::uint8_t* data, std::size_t size) {
  // With 20 bytes pending and 50 fed, 12 complete the group; of the other 38, one group is
  // processed and 6 bytes stay pending.
  if (pending_size_ > 0) {
    const std::size_t take = std::min(size, kGroup - pending_size_);
    std::memcpy(pending_ + pending_size_, data, take);
    pending_size_ += take;
    data += take;
    size -= take;
    if (pending_size_ < kGroup) return;
    FeedGroups(state_, pending_, 1);
    pending_size_ = 0;
  }
  FeedGroups(state_, data, size / kGroup);
  pending_size_ = size % kGroup;
  std::memcpy(pending_, data + size - pending_size_, pending_size_);
}

TChecksum::TValue TChecksum::value() const {
  // The last group's words (the last one maybe short) go to their own CRCs.
  TValue state = state_;
  // With 20 bytes pending, CRCs 0 and 1 take 8 bytes each, CRC 2 takes 4 and CRC 3 none.
  for (std::size_t at = 0, lane = 0; at < pending_size_; at += 8, ++lane)
    state[lane] = FeedWord(state[lane], pending_ + at, std::min<std::size_t>(8, pending_size_ - at));
  // CRC-32C ends with an inversion, the counterpart of the all-ones start value.
  for (std::uint32_t& crc : state) crc = ~crc;
  return state;
}

}  // namespace dpg
