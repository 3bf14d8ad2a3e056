#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "dpg_fixture.h"
#include "errors.h"
#include "korvan_MainWin.h"
#include "test_support.h"

namespace dpg {
namespace {

using fixture::ReadFile;
using fixture::WriteFile;

// The name of the error class that fn raises, or "none".
std::string ErrorRaised(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ERangeError&) {
    return "ERangeError";
  } catch (const EFOpenError&) {
    return "EFOpenError";
  } catch (const EFCreateError&) {
    return "EFCreateError";
  } catch (const EReadError&) {
    return "EReadError";
  } catch (const EWriteError&) {
    return "EWriteError";
  }
  return "none";
}

class ExtractBlockTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    source = Path("clip.dpg");
    target = Path("clip.m1v");
    WriteFile(source, kSource);
  }

  std::string Extract(const std::string& target_path, std::int32_t offset, std::int32_t length) {
    return ErrorRaised([&] {
      ExtractBlock([this](const std::string& text) { statuses.push_back(text); }, "Movie",
                   source, target_path, offset, length);
    });
  }

  const std::string kSource = "0123456789abcdefghij";  // 20 bytes
  const std::vector<std::string> kBothPhases = {"Movie ReadData.", "Movie WriteData."};
  const std::vector<std::string> kReadPhase = {"Movie ReadData."};
  std::string source, target;
  std::vector<std::string> statuses;
};

TEST_F(ExtractBlockTest, CopiesExactlyTheBlock) {
  for (auto [offset, length, expected] : std::vector<std::tuple<int, int, std::string>>{
           {4, 6, "456789"}, {0, 20, kSource}, {14, 6, "efghij"}, {3, 0, ""}, {25, 0, ""}}) {
    statuses.clear();
    EXPECT_EQ(Extract(target, offset, length), "none");
    EXPECT_EQ(ReadFile(target), expected) << offset << "+" << length;
    EXPECT_EQ(statuses, kBothPhases);
    EXPECT_EQ(Files(), (std::vector<std::string>{"clip.dpg", "clip.m1v"}));
  }
}

TEST_F(ExtractBlockTest, ReplacesALongerTargetKeepingItsPermissions) {
  WriteFile(target, std::string(100, 'x'));
  chmod(target.c_str(), 0640);
  EXPECT_EQ(Extract(target, 2, 3), "none");
  EXPECT_EQ(ReadFile(target), "234");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ExtractBlockTest, WritesThroughALinkIntoTheFileItNames) {
  WriteFile(Path("real.m1v"), "old");
  ASSERT_EQ(symlink("real.m1v", target.c_str()), 0);
  EXPECT_EQ(Extract(target, 0, 2), "none");
  EXPECT_TRUE(std::filesystem::is_symlink(target));
  EXPECT_EQ(ReadFile(Path("real.m1v")), "01");
}

TEST_F(ExtractBlockTest, FailuresLeaveFilesAndShowTheirPhase) {
  struct Case {
    const char* name;
    std::int32_t offset, length;
    std::function<void()> setup;
    std::string error;
    std::vector<std::string> statuses;
  };
  const std::vector<Case> cases = {
      {"negative length", 0, -1, nullptr, "ERangeError", {}},
      {"block one past the end", 15, 6, nullptr, "EReadError", kReadPhase},
      {"offset past the end", 30, 1, nullptr, "EReadError", kReadPhase},
      {"missing source", 0, 1, [this] { unlink(source.c_str()); }, "EFOpenError",
       kReadPhase},
      {"target is a folder", 0, 1, [this] { mkdir(target.c_str(), 0755); },
       "EFCreateError", kBothPhases},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();  // a fresh folder for each case
    SetUp();
    if (c.setup) c.setup();
    auto before = Files();
    statuses.clear();
    EXPECT_EQ(Extract(target, c.offset, c.length), c.error);
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(Files(), before);
  }
}

TEST_F(ExtractBlockTest, ReadErrorKeepsAnExistingTargetAndReleasesTheSource) {
  WriteFile(target, "old contents");
  EXPECT_EQ(Extract(target, 15, 6), "EReadError");
  EXPECT_EQ(ReadFile(target), "old contents");
  int fd = open(source.c_str(), O_RDWR);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
}

TEST_F(ExtractBlockTest, SourceHeldForWritingCannotBeOpened) {
  int fd = open(source.c_str(), O_RDWR);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(Extract(target, 0, 1), "EFOpenError");
  close(fd);
}

TEST_F(ExtractBlockTest, TargetHeldByAnotherProgramIsRefusedUntouched) {
  WriteFile(target, "in use");
  int fd = open(target.c_str(), O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  EXPECT_EQ(Extract(target, 0, 4), "EFCreateError");
  EXPECT_EQ(statuses, kBothPhases);
  EXPECT_EQ(ReadFile(target), "in use");
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.dpg", "clip.m1v"}));
  close(fd);
}

TEST_F(ExtractBlockTest, TargetThatIsTheSourceIsRefusedAndTheSourceSurvives) {
  ASSERT_EQ(link(source.c_str(), Path("hard.dpg").c_str()), 0);
  for (std::string same : {source, dir_ + "/./clip.dpg", Path("hard.dpg")}) {
    statuses.clear();
    EXPECT_EQ(Extract(same, 0, 4), "EFCreateError") << same;
    EXPECT_EQ(statuses, kBothPhases);
    EXPECT_EQ(ReadFile(source), kSource);
  }
}

TEST_F(ExtractBlockTest, OffsetsFrom2GiBUpAreUnsignedPositions) {
  const off_t position = off_t{1} << 31;  // arrives as INT32_MIN
  int fd = open(source.c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(fd, "DATA", 4, position), 4);  // the rest stays sparse
  close(fd);
  EXPECT_EQ(Extract(target, INT32_MIN, 4), "none");
  EXPECT_EQ(ReadFile(target), "DATA");
}

}  // namespace
}  // namespace dpg
