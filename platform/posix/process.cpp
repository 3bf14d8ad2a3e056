#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "process.h"
#include "signal_cleanup.h"

namespace dpg {
namespace {

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Written only with the fatal signals blocked, read by the handler.
int removal_dirfd = -1;
char removal_name[256];

void RemoveTemporaryAndDie(int signal_number) {
  if (removal_dirfd >= 0) unlinkat(removal_dirfd, removal_name, 0);
  // The default action now ends the process, with the status a shell shows
  // as 128 + the signal's number.
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Runs change with the fatal signals held back, so the handler never sees
// the slot half-written.
template <class TChange>
void WithFatalSignalsBlocked(TChange change) {
  sigset_t fatal, old;
  sigemptyset(&fatal);
  for (int s : kFatalSignals) sigaddset(&fatal, s);
  sigprocmask(SIG_BLOCK, &fatal, &old);
  change();
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void InitializeProcess() {
  // A standard stream that was closed gets /dev/null opened read-only in its
  // place: no file of ours can then take its number (and receive text meant
  // for the console), and writing to it still fails as it would have.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null_fd = open("/dev/null", O_RDONLY);
      if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  }
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = RemoveTemporaryAndDie;
  sigemptyset(&action.sa_mask);
  for (int s : kFatalSignals) {
    struct sigaction old {};
    sigaction(s, nullptr, &old);
    // A signal ignored by whoever started us (nohup) stays ignored.
    if (old.sa_handler != SIG_IGN) sigaction(s, &action, nullptr);
  }
}

namespace posix {

void ArmRemovalOnSignal(int dirfd, const std::string& name) {
  WithFatalSignalsBlocked([&] {
    std::strncpy(removal_name, name.c_str(), sizeof removal_name - 1);
    removal_dirfd = name.size() < sizeof removal_name ? dirfd : -1;
  });
}

void DisarmRemovalOnSignal() {
  WithFatalSignalsBlocked([] { removal_dirfd = -1; });
}

}  // namespace posix
void EndForClosedOutput() {
  std::signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // a blocked SIGPIPE stays pending: end all the same
}

}  // namespace dpg
