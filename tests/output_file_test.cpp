// The buffered stream file of the platform layer, on either system.
#include <gtest/gtest.h>

#include <string>

#include "dpg_fixture.h"
#include "errors.h"
#include "output_file.h"
#include "test_support.h"

namespace dpg {
namespace {

using OutputFileTest = testing::TempDirTest;

TEST_F(OutputFileTest, PiecesSmallAndLargerThanItsBufferArriveInOrderInAnEmptiedFile) {
  const std::string path = Path("stream.m1v");
  fixture::WriteFile(path, std::string(300000, 'x'));  // longer than what is written
  const std::string large(100000, 'L');
  TOutputFile out(path);
  out.Write("a", 1);
  out.Write(large.data(), large.size());
  out.Write("bc", 2);
  out.Close();
  EXPECT_EQ(fixture::ReadFile(path), "a" + large + "bc");
}

TEST_F(OutputFileTest, AFileThatCannotBeMadeIsACreateErrorNamingIt) {
  try {
    TOutputFile out(Path("no folder/stream.m1v"));
    FAIL() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_NE(e.Message().find("stream.m1v"), std::string::npos) << e.Message();
  }
}

}  // namespace
}  // namespace dpg
