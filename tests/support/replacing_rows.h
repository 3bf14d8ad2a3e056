// What the fault tables of the replacing output (one per system) share:
// the copy every row makes, and what the target may hold afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <system_error>

#include "dpg_fixture.h"
#include "test_support.h"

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

// A row of a fault table: the calls it replaces, the error class the copy
// then raises ("none" for success) with its code, and what the target holds.
struct TFaultRow {
  const char* name;
  void (*inject)();
  std::string error;
  std::error_code code;
  TTargetAfter target_after;
};

inline std::ostream& operator<<(std::ostream& out, const TFaultRow& row) { return out << row.name; }

// A 3 MiB source "src" and a target "dst" that holds kOldTarget.
class ReplacingTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    source_bytes = fixture::BlockBytes('m', 3 << 20);
    fixture::WriteFile(Path("src"), source_bytes);
    fixture::WriteFile(Path("dst"), kOldTarget);
  }
  std::string source_bytes;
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
