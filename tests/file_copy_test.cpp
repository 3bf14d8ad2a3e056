#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "dpg_fixture.h"
#include "errors.h"
#include "file_copy.h"
#include "test_support.h"

namespace dpg {
namespace {

class FileCopyTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Larger than one 1 MiB chunk, so the loops go round.
    fixture::WriteFile(Path("src"), fixture::BlockBytes('m', 3 << 20));
  }
  std::size_t FileCount() const {
    auto entries = std::filesystem::directory_iterator(dir_);
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
  }
};

const TCopyMethod kMethods[] = {TCopyMethod::Fastest, TCopyMethod::CopyFileRange,
                                TCopyMethod::SendFile, TCopyMethod::Splice,
                                TCopyMethod::ReadWrite};

TEST_F(FileCopyTest, EveryMethodCopiesTheRangeExactly) {
  const std::string expected = fixture::BlockBytes('m', 3 << 20).substr(12345, (2 << 20) + 7);
  for (TCopyMethod method : kMethods) {
    SCOPED_TRACE(static_cast<int>(method));
    TFileStream source(Path("src"), fmOpenRead | fmShareDenyWrite);
    TFileStream target(Path("dst"), fmCreate);
    CopyFileBytes(source, 12345, target.Handle(), Path("dst"), expected.size(), method);
    EXPECT_EQ(fixture::ReadFile(Path("dst")), expected);
  }
}

TEST_F(FileCopyTest, EveryMethodFailsWithReadErrorWhenTheSourceEndsEarly) {
  for (TCopyMethod method : kMethods) {
    SCOPED_TRACE(static_cast<int>(method));
    TFileStream source(Path("src"), fmOpenRead | fmShareDenyWrite);
    TFileStream target(Path("dst"), fmCreate);
    EXPECT_THROW(CopyFileBytes(source, (3 << 20) - 10, target.Handle(), Path("dst"), 11, method),
                 EReadError);
  }
}

TEST_F(FileCopyTest, UncommittedReplacementLeavesTheTargetAndNoTemporaryFile) {
  fixture::WriteFile(Path("dst"), "old");
  {
    TFileStream source(Path("src"), fmOpenRead | fmShareDenyWrite);
    TReplacingFile target(Path("dst"), source.Handle());
    CopyFileBytes(source, 0, target.Handle(), Path("dst"), 1000);
    EXPECT_EQ(FileCount(), 3u);
  }
  EXPECT_EQ(fixture::ReadFile(Path("dst")), "old");
  EXPECT_EQ(FileCount(), 2u);
}

}  // namespace
}  // namespace dpg
