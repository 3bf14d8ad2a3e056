/*
 * Runs ExtractBlock against real files in a temporary directory and checks the error class it
 * raises, the status texts it reports and the files it leaves. The fixture makes a small source
 * file, and its Extract helper turns a call into an error name while collecting the statuses. Two
 * parameterized suites cover plain copies and failures; single tests then cover links,
 * permissions, locks, leftover temporaries, file identity and offsets beyond 2 GiB. Locks are
 * taken through separate opens, which lets one process play the part of another program.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "dpg_fixture.h"
#include "_dpg_const.h"
#include "errors.h"
#include "file_stream.h"
#include "korvan_MainWin.h"
#include "temp_name.h"
#include "test_support.h"

namespace dpg {
namespace {

using fixture::ReadFile;
using fixture::WriteFile;

// The name of the error class that fn raises, or "none".
std::string ErrorRaised(const std::function<void()>& fn) {
  // An exception of a class not listed here passes through, and GoogleTest then reports the test
  // as failed instead of comparing a name.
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

  // Statuses are appended on each call, so a test that extracts more than once must clear them
  // before comparing the list.
  std::string Extract(const std::string& target_path, std::int32_t offset, std::int32_t length) {
    return ErrorRaised([&] {
      ExtractBlock([this](const std::string& text) { statuses.push_back(text); }, "Movie",
                   source, target_path, offset, length);
    });
  }

  // The digit at offsets 0 to 9 equals its offset, and offset 10 is 'a', so an expected block can
  // be read off its row: offset 4, length 6 gives "456789".
  const std::string kSource = "0123456789abcdefghij";  // 20 bytes
  // The order matters: the read text comes before the write text, so a list holding just the first
  // means the run stopped before writing.
  const std::vector<std::string> kBothPhases = {"Movie ReadData.", "Movie WriteData."};
  std::string source, target;
  std::vector<std::string> statuses;
};

struct TCopyRow {
  const char* name;
  std::int32_t offset, length;
  std::string expected;
};

// Rows print as their names in test listings.
std::ostream& operator<<(std::ostream& out, const TCopyRow& row) { return out << row.name; }

class ExtractBlockCopyTest : public ExtractBlockTest,
                             public ::testing::WithParamInterface<TCopyRow> {};

TEST_P(ExtractBlockCopyTest, CopiesExactlyTheBlock) {
  const TCopyRow& row = GetParam();
  EXPECT_EQ(Extract(target, row.offset, row.length), "none");
  EXPECT_EQ(ReadFile(target), row.expected);
  EXPECT_EQ(statuses, kBothPhases);
  // The complete listing also proves that no temporary file stays behind after a successful copy.
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.dpg", "clip.m1v"}));
}

// UpToTheEnd stops exactly at the end (14 + 6 = 20). An empty block is valid even at offset 25,
// beyond the 20 bytes, and still produces an empty target.
INSTANTIATE_TEST_SUITE_P(Rows, ExtractBlockCopyTest,
                         ::testing::Values(TCopyRow{"Middle", 4, 6, "456789"},
                                           TCopyRow{"Whole", 0, 20, "0123456789abcdefghij"},
                                           TCopyRow{"UpToTheEnd", 14, 6, "efghij"},
                                           TCopyRow{"Empty", 3, 0, ""},
                                           TCopyRow{"EmptyPastTheEnd", 25, 0, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtractBlockTest, ReplacesALongerTargetKeepingItsPermissions) {
  // The old target is longer than the new block, so any leftover tail would show: 100 bytes must
  // become the 3 bytes "234".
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
  // The link text is relative, so it resolves against the directory holding the link, where
  // real.m1v lies.
  ASSERT_EQ(symlink("real.m1v", target.c_str()), 0);
  EXPECT_EQ(Extract(target, 0, 2), "none");
  EXPECT_TRUE(std::filesystem::is_symlink(target));
  EXPECT_EQ(ReadFile(Path("real.m1v")), "01");
}

// A null setup leaves the fixture's files as they are. For an ERangeError row the phase flag has
// no effect, as no status is expected at all.
struct TFailureRow {
  const char* name;
  std::int32_t offset, length;
  void (*setup)(const std::string& source, const std::string& target);
  std::string error;
  bool write_phase_reached;
};

// Rows print as their names in test listings.
std::ostream& operator<<(std::ostream& out, const TFailureRow& row) { return out << row.name; }

class ExtractBlockFailureTest : public ExtractBlockTest,
                                public ::testing::WithParamInterface<TFailureRow> {};

TEST_P(ExtractBlockFailureTest, LeavesFilesAndShowsItsPhase) {
  const TFailureRow& row = GetParam();
  if (row.setup) row.setup(source, target);
  // The listing is taken after setup, so changes made by the row itself, such as the removed
  // source, do not count as differences.
  auto before = Files();
  EXPECT_EQ(Extract(target, row.offset, row.length), row.error);
  // A range error comes before any status, a failure to open or read the source after one, and a
  // failure to create the target after both.
  EXPECT_EQ(statuses.size(), row.error == "ERangeError" ? 0u : row.write_phase_reached ? 2u : 1u);
  EXPECT_EQ(Files(), before);
}

// BlockOnePastTheEnd asks for bytes 15 to 20 of a file whose last byte is 19 (15 + 6 = 21), so a
// partly available block is an error and not a short copy.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExtractBlockFailureTest,
    ::testing::Values(
        TFailureRow{"NegativeLength", 0, -1, nullptr, "ERangeError", false},
        TFailureRow{"BlockOnePastTheEnd", 15, 6, nullptr, "EReadError", false},
        TFailureRow{"OffsetPastTheEnd", 30, 1, nullptr, "EReadError", false},
        TFailureRow{"MissingSource", 0, 1,
                    [](const std::string& s, const std::string&) { unlink(s.c_str()); },
                    "EFOpenError", false},
        TFailureRow{"TargetIsAFolder", 0, 1,
                    [](const std::string&, const std::string& t) { mkdir(t.c_str(), 0755); },
                    "EFCreateError", true},
        TFailureRow{"TargetIsAFifo", 0, 1,
                    [](const std::string&, const std::string& t) { mkfifo(t.c_str(), 0644); },
                    "EFCreateError", true},
        TFailureRow{"TargetFolderMissing", 0, 1,
                    [](const std::string&, const std::string& t) {
                      ASSERT_EQ(symlink("no-such-folder/x.m1v", t.c_str()), 0);
                    },
                    "EFCreateError", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtractBlockTest, ANegativeLengthNamesTheBlockAndTheFile) {
  try {
    ExtractBlock([](const std::string&) {}, "Audio", source, target, 0, -5);
    ADD_FAILURE() << "no error";
  } catch (const ERangeError& e) {
    EXPECT_EQ(e.Message(), "Range check error: the Audio block of \"" + source +
                               "\" has a negative length (-5)");
  }
}

TEST_F(ExtractBlockTest, ANewTargetGetsAPlainCreatesPermissionsNoWiderThanTheSource) {
  const mode_t old_mask = umask(027);
  for (auto [source_mode, expected] : {std::pair<mode_t, mode_t>{0644, 0640}, {0600, 0600}}) {
    chmod(source.c_str(), source_mode);
    // Without this the second round would find the target of the first and keep its 0640. With
    // umask 027 a plain create gives 0666 & ~027 = 0640; a 0600 source narrows that to 0600.
    unlink(target.c_str());
    EXPECT_EQ(Extract(target, 0, 3), "none");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, expected) << std::oct << source_mode;
  }
  umask(old_mask);
}

TEST_F(ExtractBlockTest, ADanglingLinkGetsTheFileItNamesCreated) {
  ASSERT_EQ(symlink("made.m1v", target.c_str()), 0);
  EXPECT_EQ(Extract(target, 0, 3), "none");
  EXPECT_TRUE(std::filesystem::is_symlink(target));
  EXPECT_EQ(ReadFile(Path("made.m1v")), "012");
}

TEST_F(ExtractBlockTest, AHardLinkedTargetIsReplacedWithoutTouchingItsOtherName) {
  WriteFile(Path("elsewhere"), "keep");
  // Both names share one inode, so writing in place would change "elsewhere" too. The expected
  // result needs a new file put under the target name.
  ASSERT_EQ(link(Path("elsewhere").c_str(), target.c_str()), 0);
  EXPECT_EQ(Extract(target, 0, 3), "none");
  EXPECT_EQ(ReadFile(target), "012");
  EXPECT_EQ(ReadFile(Path("elsewhere")), "keep");
}

TEST_F(ExtractBlockTest, StaleTemporariesOfDeadRunsAreRemovedAndLiveOnesKept) {
  const std::string stale = Path(".korvan-0123456789.tmp");
  const std::string stale_selvik = Path(".selvik-0123456789.tmp");  // another program's
  const std::string fresh = Path(".korvan-abcdefghij.tmp");  // a run's just killed
  const std::string held = Path(".korvan-klmnopqrst.tmp");
  const std::string other = Path(".korvan-notours.tmp");
  for (const auto& name : {stale, stale_selvik, fresh, held, other}) WriteFile(name, "x");
  const timespec two_minutes_ago[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
  // The fresh file keeps its current time and is removed all the same, while the held one is old
  // and stays: the lock decides, not the age. The file named "notours" stays because its name does
  // not fit the pattern.
  for (const auto& name : {stale, stale_selvik, held, other})
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), two_minutes_ago, 0), 0);
  int held_fd = open(held.c_str(), O_RDONLY);
  ASSERT_EQ(flock(held_fd, LOCK_EX), 0);

  EXPECT_EQ(Extract(target, 0, 3), "none");
  // The lock must last until the extraction is over, or the held file would count as abandoned.
  close(held_fd);
  EXPECT_EQ(Files(), (std::vector<std::string>{".korvan-klmnopqrst.tmp", ".korvan-notours.tmp",
                                               "clip.dpg", "clip.m1v"}));
}

// Each program names its temporaries after itself; every program's are
// known as ours, for the clean-up.
TEST(TempNameTest, NamesTheProgramAndKnowsEveryProgramsNames) {
  SetTempNameProgram("selvik");
  const std::string name = RandomTempName();
  SetTempNameProgram("korvan");
  EXPECT_TRUE(name.starts_with(".selvik-") && name.ends_with(".tmp")) << name;
  EXPECT_TRUE(RandomTempName().starts_with(".korvan-"));
  for (const char* ours : {".korvan-0123456789.tmp", ".selvik-abcdefghij.tmp"})
    EXPECT_TRUE(IsTempName(ours)) << ours;
  // Each name misses in one way: unknown program, nine characters instead of ten, other ending, no
  // leading dot, capital letters.
  for (const char* others : {".brelund-0123456789.tmp", ".selvik-012345678.tmp", ".selvik-0123456789.txt",
                             "selvik-0123456789.tmp", ".selvik-ABCDEFGHIJ.tmp"})
    EXPECT_FALSE(IsTempName(others)) << others;
}

TEST_F(ExtractBlockTest, ReadErrorKeepsAnExistingTargetAndReleasesTheSource) {
  WriteFile(target, "old contents");
  EXPECT_EQ(Extract(target, 15, 6), "EReadError");
  EXPECT_EQ(ReadFile(target), "old contents");
  int fd = open(source.c_str(), O_RDWR);
  // A lock still held through another open would conflict even within this process; LOCK_NB makes
  // that a failure instead of a hang.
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
  // Even a shared lock, as a reader would take, is enough to have the target refused.
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  EXPECT_EQ(Extract(target, 0, 4), "EFCreateError");
  EXPECT_EQ(statuses, kBothPhases);
  EXPECT_EQ(ReadFile(target), "in use");
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.dpg", "clip.m1v"}));
  close(fd);
}

TEST_F(ExtractBlockTest, TargetThatIsTheSourceIsRefusedAndTheSourceSurvives) {
  ASSERT_EQ(link(source.c_str(), Path("hard.dpg").c_str()), 0);
  // The same file is reached by its own name, by a differently spelled path and by a hard link, so
  // comparing path strings would not catch all three.
  for (std::string same : {source, dir_ + "/./clip.dpg", Path("hard.dpg")}) {
    statuses.clear();
    EXPECT_EQ(Extract(same, 0, 4), "EFCreateError") << same;
    EXPECT_EQ(statuses, kBothPhases);
    EXPECT_EQ(ReadFile(source), kSource);
  }
}

// The header and the blocks are read through separate opens of the name: a
// name given to another file in between must not mix the two files.
TEST_F(ExtractBlockTest, ASourceNameGivenToAnotherFileSinceTheHeaderIsRefused) {
  TDPGHeader header{};
  std::int32_t size = 0;
  TFileIdentity header_file;
  ReadDPGHeader(header, source, size, &header_file);
  ExtractBlock([](const std::string&) {}, "Movie", source, target, 0, 4, {}, &header_file);
  EXPECT_EQ(ReadFile(target), "0123");

  // The replacement is also 20 bytes long, so size cannot tell the two files apart; the identity
  // recorded with the header must.
  WriteFile(Path("other.dpg"), "another file's bytes");
  ASSERT_EQ(rename(Path("other.dpg").c_str(), source.c_str()), 0);
  try {
    ExtractBlock([](const std::string&) {}, "Movie", source, target, 0, 4, {}, &header_file);
    ADD_FAILURE() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Code(), make_error_code(TFileErrc::NotTheSameFile));
  }
  // The target still holds the block from the first, accepted extraction.
  EXPECT_EQ(ReadFile(target), "0123");
}

TEST_F(ExtractBlockTest, OffsetsFrom2GiBUpAreUnsignedPositions) {
  // 2^31 does not fit a signed 32-bit offset; its bits read as INT32_MIN, which must be taken as
  // 2147483648. A negative length, by contrast, is an error.
  const off_t position = off_t{1} << 31;  // arrives as INT32_MIN
  int fd = open(source.c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(fd, "DATA", 4, position), 4);  // the rest stays sparse
  close(fd);
  EXPECT_EQ(Extract(target, INT32_MIN, 4), "none");
  EXPECT_EQ(ReadFile(target), "DATA");
}

}  // namespace
}  // namespace dpg
