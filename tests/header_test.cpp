/*
 * Checks how ReadDPGHeader turns the start of a file into a header record, a version code and a
 * file size. Most tests build the bytes with HeaderBytes, and the fixture writes them to a
 * temporary file and reads them back. The record and the size start from known marks, so a test
 * can tell an output that was left alone from one that was set. The system headers here serve only
 * the locking test, which runs on POSIX alone.
 */
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>

#include "_dpg_const.h"
#include "dpg_fixture.h"
#include "errors.h"
#include "test_support.h"

namespace dpg {
namespace {

using fixture::HeaderBytes;

class ReadDPGHeaderTest : public testing::TempDirTest {
 protected:
  // Reads bytes written to a file; header and size start from the marks.
  std::int32_t ReadBytes(const std::string& bytes) {
    fixture::WriteFile(Path("f.dpg"), bytes);
    return ReadDPGHeader(header, Path("f.dpg"), file_size);
  }
  TDPGHeader header{};
  // No file in these tests has this size, so a value still at -7 means that the reader never set
  // it.
  std::int32_t file_size = -7;
};

// The second number is the frame rate with 8 fractional bits: 24 * 256 is read as 24.0.
const std::vector<std::int32_t> kNineFields = {1500, 24 * 256, 32000, 2, 40, 100, 140, 5000, 77};

struct LengthCase {
  std::string magic;
  std::size_t header_length;
};

TEST_F(ReadDPGHeaderTest, ExactHeaderLengthReadsAndOneByteLessFails) {
  // Each length is the 4-byte magic plus 4 bytes a field: 8 fields make 36, 9 make 40 and 11 make
  // 48.
  for (const auto& [magic, length] : std::vector<LengthCase>{
           {"DPG0", 36}, {"DPG1", 40}, {"DPG2", 48}}) {
    SCOPED_TRACE(magic);
    std::string bytes = HeaderBytes(magic, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    header = {};
    EXPECT_NE(ReadBytes(bytes.substr(0, length)), 0);
    EXPECT_EQ(file_size, static_cast<std::int32_t>(length));
    header = {};
    EXPECT_THROW(ReadBytes(bytes.substr(0, length - 1)), EReadError);
    // The size is set even though the read fails, so it must be stored before the fields are read.
    EXPECT_EQ(file_size, static_cast<std::int32_t>(length - 1));
  }
}

TEST_F(ReadDPGHeaderTest, FieldsOfEachVersion) {
  // DPG0 ignores what follows its 36 bytes and counts as pixel format 3.
  EXPECT_EQ(ReadBytes(HeaderBytes("DPG0", {1500, 24 * 256, 32000, 2, 36, 100, 136, 5000, 1})),
            kHeaderDPG0);
  EXPECT_EQ(header, (TDPGHeader{1500, 24.0, 32000, 2, 36, 100, 136, 5000, 0, 0, 3}));

  header = {};
  EXPECT_EQ(ReadBytes(HeaderBytes("DPG1", kNineFields)), kHeaderDPG1);
  // The ninth number of a DPG1 header goes to the record's last field and the two before it stay
  // 0; in DPG2 below, the ninth to eleventh numbers fill all three.
  EXPECT_EQ(header, (TDPGHeader{1500, 24.0, 32000, 2, 40, 100, 140, 5000, 0, 0, 77}));

  header = {};
  EXPECT_EQ(ReadBytes(HeaderBytes("DPG2", {1500, 24 * 256, 32000, 0, 48, 100, 148, 5000, 5148,
                                           64, 1})),
            kHeaderDPG2);
  EXPECT_EQ(header, (TDPGHeader{1500, 24.0, 32000, 0, 48, 100, 148, 5000, 5148, 64, 1}));
}

TEST_F(ReadDPGHeaderTest, FrameRateIsSignedFixedPoint) {
  // Each raw value is divided by 256, for example 8 / 256 = 0.03125. The quotients are exact in a
  // double, so they can be compared for equality.
  for (auto [raw, expected] : std::vector<std::pair<std::int32_t, double>>{
           {0x1800, 24.0}, {0x1E00, 30.0}, {0, 0.0}, {-256, -1.0}, {8, 0.03125},
           {INT32_MIN, -8388608.0}, {INT32_MAX, 8388607.99609375}}) {
    header = {};
    ReadBytes(HeaderBytes("DPG1", {0, raw, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(header.FramePerSec, expected) << raw;
  }
}

TEST_F(ReadDPGHeaderTest, UnknownMagicGivesZeroAndLeavesRecordUntouched) {
  const TDPGHeader marked{9, 9.5, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  // "dpg0" shows that case matters. "DPG" gets \x01 as its fourth byte, so it is an unknown magic
  // and not a short file.
  for (std::string magic : {"dpg0", "DPG3", "RIFF", "DPG"}) {
    header = marked;
    EXPECT_EQ(ReadBytes(magic + std::string(40, '\x01')), 0) << magic;
    EXPECT_EQ(header, marked);
    EXPECT_EQ(file_size, static_cast<std::int32_t>(magic.size() + 40));
  }
}

TEST_F(ReadDPGHeaderTest, FewerThanFourBytesIsAReadError) {
  for (std::string bytes : {"", "D", "DPG"}) {
    EXPECT_THROW(ReadBytes(bytes), EReadError) << bytes.size();
  }
}

TEST_F(ReadDPGHeaderTest, MissingFileOrFolderIsAnOpenErrorNamingPathAndReason) {
  try {
    ReadDPGHeader(header, Path("missing.dpg"), file_size);
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + AbsolutePath(Path("missing.dpg")) + "\". " +
                  ErrorText(e.Code()));
    EXPECT_EQ(e.Code(), SystemError(testing::kNoSuchFileError));
  }
  // Opening fails before there is a size to store, so the mark remains.
  EXPECT_EQ(file_size, -7);
  EXPECT_THROW(ReadDPGHeader(header, dir_, file_size), EFOpenError);
}

TEST_F(ReadDPGHeaderTest, FileHeldByAnotherProgramCannotBeOpened) {
#ifdef _WIN32
  GTEST_SKIP() << "flock() locks are POSIX; win32_test holds files with share modes";
#else
  fixture::WriteFile(Path("f.dpg"), HeaderBytes("DPG1", kNineFields));
  for (int lock : {LOCK_SH, LOCK_EX}) {
    // A flock() lock belongs to the open file description, so this separate open conflicts with
    // the reader's even within one process and can stand in for another program. Even a shared
    // lock must keep the reader out.
    int fd = open(Path("f.dpg").c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, lock), 0);
    EXPECT_THROW(ReadDPGHeader(header, Path("f.dpg"), file_size), EFOpenError);
    close(fd);
  }
  // Closing the descriptor released the lock, so the same file now opens.
  EXPECT_EQ(ReadDPGHeader(header, Path("f.dpg"), file_size), kHeaderDPG1);
#endif
}

TEST_F(ReadDPGHeaderTest, FileSizeIsTheLow32BitsOfTheLength) {
  // 2^32 + 10 keeps only 10. 2^31 + 5 has its top bit set, so as a signed number it becomes
  // INT32_MIN + 5.
  for (auto [length, expected] : std::vector<std::pair<std::uint64_t, std::int32_t>>{
           {(std::uint64_t{1} << 32) + 10, 10}, {(std::uint64_t{1} << 31) + 5, INT32_MIN + 5}}) {
    fixture::WriteFile(Path("big.dpg"), HeaderBytes("DPG1", kNineFields));
    std::filesystem::resize_file(Path("big.dpg"), length);  // sparse where the system can
    ReadDPGHeader(header, Path("big.dpg"), file_size);
    EXPECT_EQ(file_size, expected);
  }
}

}  // namespace
}  // namespace dpg
