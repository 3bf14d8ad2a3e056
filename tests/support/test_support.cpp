/*
 * Gives each test its own scratch folder and, on POSIX, runs programs or plain functions in child
 * processes and gathers what they leave. A program writes to two files under /tmp that are read
 * after it has ended, so long output cannot block it. A function's text comes through a pipe,
 * which is drained before the wait for the same reason. Children leave through execv or _exit, so
 * a forked copy of the test runner does not go on running tests. SetUp has to fill dir_ before
 * Path or Files is of use.
 */
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <clocale>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include "dpg_fixture.h"

namespace dpg::testing {

void TempDirTest::SetUp() {
  static std::mt19937_64 generator{std::random_device{}()};
  const auto temp = std::filesystem::temp_directory_path();
  // create_directory returns false for a name that is already there, so a folder of another run is
  // not shared; the loop then draws a new number.
  for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
    auto candidate = temp / ("dpgtest-" + std::to_string(generator() % 1000000000));
    if (std::filesystem::create_directory(candidate)) dir_ = candidate.string();
  }
  ASSERT_FALSE(dir_.empty());
}

void TempDirTest::TearDown() {
  // The overload with an error code keeps a failed removal from throwing out of the teardown.
  // After a skipped FfmpegTest dir_ is still empty and there is nothing to remove.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  dir_.clear();
}

std::vector<std::string> TempDirTest::Files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    names.push_back(entry.path().filename().string());
  // The iterator gives the names in no set order, and tests compare them with literal lists.
  std::sort(names.begin(), names.end());
  return names;
}

#ifndef _WIN32
bool LocaleInstalled(const std::string& name) {
  locale_t locale = newlocale(LC_ALL_MASK, name.c_str(), locale_t{});
  if (locale == locale_t{}) return false;
  freelocale(locale);
  return true;
}

void FfmpegTest::SetUp() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (access((folder + "/ffmpeg").c_str(), X_OK) == 0) {
      ffmpeg_ = folder + "/ffmpeg";
      break;
    }
  // The skip returns from SetUp here, before any scratch folder is made.
  if (ffmpeg_.empty()) GTEST_SKIP() << "the ffmpeg program is not installed";
  TempDirTest::SetUp();
}

TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
               const TRunOptions& options) {
  char out_name[] = "/tmp/dpgrun-out-XXXXXX";
  char err_name[] = "/tmp/dpgrun-err-XXXXXX";
  int out_fd = mkstemp(out_name);
  int err_fd = mkstemp(err_name);
  int broken_pipe[2] = {-1, -1};
  // The reading end is closed before the fork, so neither process holds it and the child's first
  // write to stderr fails. The file err_name stays empty but is still unlinked at the end.
  if (options.stderr_to_broken_pipe && pipe(broken_pipe) == 0) {
    close(broken_pipe[0]);
    close(err_fd);
    err_fd = broken_pipe[1];
  }
  int stdout_pipe[2] = {-1, -1};
  if (options.stdout_to == kBrokenPipe && pipe(stdout_pipe) == 0) close(stdout_pipe[0]);
  // A pseudo-terminal whose input queue holds the typed text.
  int terminal = -1, typist = -1;
  if (options.typed_on_terminal) {
    typist = posix_openpt(O_RDWR | O_NOCTTY);
    if (typist >= 0 && grantpt(typist) == 0 && unlockpt(typist) == 0)
      terminal = open(ptsname(typist), O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal, 0) << "no pseudo-terminal";
    const std::string& typed = *options.typed_on_terminal;
    EXPECT_EQ(write(typist, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  }
  const std::vector<gid_t> groups(options.groups.begin(), options.groups.end());
  pid_t pid = fork();
  if (pid == 0) {
    dup2(terminal >= 0 ? terminal : open("/dev/null", O_RDONLY), 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // Descriptor 1 already points at the capture file; these cases replace it, so result.out is
    // then empty.
    if (options.stdout_to == kClosed)
      close(1);
    else if (options.stdout_to == kBrokenPipe)
      dup2(stdout_pipe[1], 1);
    else if (!options.stdout_to.empty())
      dup2(open(options.stdout_to.c_str(), O_WRONLY), 1);
    // The programs start with the dispositions their parent gave.
    signal(SIGPIPE, SIG_DFL);
    // A signal that is ignored stays ignored across execv, so a test runner that ignores it would
    // change how the program ends.
    signal(SIGXFSZ, SIG_DFL);
    // The user id goes last, since after giving up root the process may no longer set its groups.
    // The exit codes 125, 126 and 127 mark a child that failed before the program ran.
    if (options.uid != -1 &&
        (setgroups(groups.size(), groups.data()) != 0 || setgid(static_cast<gid_t>(options.gid)) != 0 ||
         setuid(static_cast<uid_t>(options.uid)) != 0))
      _exit(125);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.file_size_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                   static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.address_space_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.address_space_limit),
                   static_cast<rlim_t>(options.address_space_limit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    setenv("LC_ALL", "C.UTF-8", 1);
    // putenv keeps the pointer, and options outlives the execv. Coming after LC_ALL is set, an
    // entry can override it, which InLocale relies on.
    for (const auto& entry : options.env) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (stdout_pipe[1] >= 0) close(stdout_pipe[1]);
  close(out_fd);
  close(err_fd);
  if (terminal >= 0) close(terminal);
  if (typist >= 0) close(typist);
  TRunResult result;
  // Death by a signal is reported as a shell does it: SIGPIPE, 13, gives 141.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = fixture::ReadFile(out_name);
  if (!options.stderr_to_broken_pipe) result.err = fixture::ReadFile(err_name);
  unlink(out_name);
  unlink(err_name);
  return result;
}

TChildResult RunInChild(const std::function<std::string()>& body) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_ends[0]);
    std::string text;
    try {
      text = body();
    } catch (const std::exception& error) {
      text = std::string("exception: ") + error.what();
    }
    // A write may take just part of the text, so the loop goes on from where it stopped.
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t written = write(pipe_ends[1], text.data() + at, text.size() - at);
      if (written <= 0) break;
      at += static_cast<std::size_t>(written);
    }
    _exit(0);
  }
  // While the parent holds a writing end, the read below would never see the end of the text.
  close(pipe_ends[1]);
  TChildResult result;
  char buffer[4096];
  // Waiting first would hang on a text larger than the pipe holds: the child would block in write.
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) result.text.append(buffer, std::size_t(got));
  close(pipe_ends[0]);
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child. Linux counts ru_maxrss in KiB, so 51200 becomes 50
  // MiB.
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    result.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.peak_rss_mib = usage.ru_maxrss / 1024;
  }
  return result;
}
#else
bool LocaleInstalled(const std::string&) { return false; }  // Windows has no POSIX locales
#endif

}  // namespace dpg::testing
