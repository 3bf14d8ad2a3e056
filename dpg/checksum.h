// A running CRC-32C (the Castagnoli polynomial) of bytes fed in pieces:
// what proves that a written block holds the bytes that were read for it.
// Every change of up to 32 bits in a row is caught, others all but for
// one in 2^32.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dpg {

class TChecksum {
 public:
  void Feed(const std::uint8_t* data, std::size_t size);
  std::uint32_t value() const { return ~state_; }

 private:
  std::uint32_t state_ = 0xFFFFFFFF;
};

}  // namespace dpg
