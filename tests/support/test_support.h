// Helpers shared by the tests: a scratch folder per test, and running a
// built program the way a user would.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dpg::testing {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The names in the folder, sorted.
  std::vector<std::string> Files() const;
  std::string dir_;
};

// A test that makes its inputs with the ffmpeg program: skipped where it
// is not installed.
class FfmpegTest : public TempDirTest {
 protected:
  void SetUp() override;
  std::string ffmpeg_;  // the program's path
};

// AddressSanitizer reserves far more address space than any limit here
// allows, and keeps freed memory a while: limits and peaks of memory are
// measured only without it.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__has_feature)
#define DPG_ADDRESS_SPACE_LIMITS_WORK 1
#elif defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define DPG_ADDRESS_SPACE_LIMITS_WORK 1
#endif
#endif

struct TRunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

struct TRunOptions {
  std::vector<std::string> env;  // NAME=value added to a display-free environment
  std::string cwd;
  long file_size_limit = -1;     // RLIMIT_FSIZE in bytes
  long address_space_limit = -1; // RLIMIT_AS in bytes
  // Where stdout goes instead of being captured: a path to open for
  // writing, kClosed, or kBrokenPipe.
  std::string stdout_to;
  bool stderr_to_broken_pipe = false;  // a pipe whose reading end is closed
  // When set, stdin is a terminal on which this was typed ("\n" ends a line).
  std::optional<std::string> typed_on_terminal;
  int uid = -1;  // run as this user (and gid) when not -1; needs root
  int gid = -1;
  std::vector<unsigned> groups;  // and these supplementary groups
};

inline constexpr const char* kClosed = "(closed)";
inline constexpr const char* kBrokenPipe = "(broken pipe)";  // its reading end is closed

// Options that run a program under the named locale.
inline TRunOptions InLocale(const std::string& locale) {
  TRunOptions options;
  options.env = {"LC_ALL=" + locale};
  return options;
}

// The system's code for a missing file: ENOENT, and ERROR_FILE_NOT_FOUND on
// Windows, which happen to be the same number.
inline constexpr int kNoSuchFileError = 2;

// Runs body in a child process (POSIX only): what it returns (or
// "exception: " and the message of what it throws), and the child's peak
// resident memory.
struct TChildResult {
  std::string text;
  long peak_rss_mib = 0;
  bool finished = false;
};
TChildResult RunInChild(const std::function<std::string()>& body);

// True when the C library can load the named locale.
bool LocaleInstalled(const std::string& name);

// Runs program with the arguments after its own path, stdin from /dev/null
// unless options give a terminal.
TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
               const TRunOptions& options = {});

}  // namespace dpg::testing
