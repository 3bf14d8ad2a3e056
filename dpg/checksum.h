// A running checksum of bytes fed in pieces: what proves that a written
// block holds the bytes that were read for it.  Four CRC-32Cs (the
// Castagnoli polynomial), each over every fourth 8-byte word, so that the
// processor's CRC instruction runs four at once; all four are compared.  A
// change of up to 32 bits in a row lies in at most two words and is always
// caught; any other change all but once in 2^32 or more.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dpg {

class TChecksum {
 public:
  using TValue = std::array<std::uint32_t, 4>;

  void Feed(const std::uint8_t* data, std::size_t size);
  // Of the bytes fed so far.
  TValue value() const;

 private:
  static constexpr std::size_t kGroup = 32;  // one word for each CRC
  TValue state_ = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  std::uint8_t pending_[kGroup] = {};  // the start of a group not yet whole
  std::size_t pending_size_ = 0;
};

}  // namespace dpg
