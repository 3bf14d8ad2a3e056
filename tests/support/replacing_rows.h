// What the fault tables of the replacing output (one per system) share:
// the copy every row makes, and what the target may hold afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace dpg::testing {

// Each row copies kLength bytes from kOffset of a 3 MiB source over a
// target that holds kOldTarget.
inline constexpr std::uint64_t kOffset = 12345;
inline constexpr std::uint64_t kLength = (2 << 20) + 7;  // more than one 1 MiB piece
inline const std::string kOldTarget = "old target";

enum class TTargetAfter {
  New,          // exactly the copied bytes
  Old,          // untouched
  PartWritten,  // the start of the copied bytes (written in place)
};

inline void ExpectTarget(const std::string& target, TTargetAfter expected,
                         const std::string& source_bytes) {
  switch (expected) {
    case TTargetAfter::New:
      EXPECT_TRUE(target == source_bytes.substr(kOffset, kLength)) << target.size();
      break;
    case TTargetAfter::Old:
      EXPECT_EQ(target, kOldTarget);
      break;
    case TTargetAfter::PartWritten:
      EXPECT_TRUE(source_bytes.substr(kOffset).starts_with(target)) << target.size();
      break;
  }
}

}  // namespace dpg::testing
