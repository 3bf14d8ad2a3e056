#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "process.h"
#include "signal_cleanup.h"

namespace dpg {
namespace {

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The hand-off between the threads that make temporaries and the handler,
// which may run on any thread at any moment, so blocking the signals in
// the arming threads would not keep it out.  Each temporary has a place of
// its own whose state moves free -> writing -> armed -> free in the arming
// threads, by compare-and-swap, so that any number of threads may arm and
// disarm at once; the handler takes an armed place (armed -> taken), after
// which no thread writes it again.  A place's contents are complete before
// its state says armed (sequentially consistent stores), so the handler
// sees all of them.  The handler itself calls only async-signal-safe
// functions (unlinkat, sigaction, raise) on data that no longer changes.
enum TPlaceState : int { kFree, kWriting, kArmed, kTaken };
struct TArmedRemoval {
  std::atomic<int> state{kFree};
  int dirfd = AT_FDCWD;
  char name[4096];
};
TArmedRemoval armed_removals[posix::kMaxArmedRemovals];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only use lock-free atomics");

void RemoveTemporaryAndDie(int signal_number) {
  for (TArmedRemoval& removal : armed_removals) {
    int armed = kArmed;
    if (removal.state.compare_exchange_strong(armed, kTaken)) unlinkat(removal.dirfd, removal.name, 0);
  }
  // The default action now ends the process, with the status a shell shows
  // as 128 + the signal's number.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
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

int ArmRemovalOnSignal(int dirfd, const std::string& name) {
  if (name.size() >= sizeof armed_removals[0].name) return -1;
  for (int k = 0; k < kMaxArmedRemovals; ++k) {
    TArmedRemoval& removal = armed_removals[k];
    int free = kFree;
    if (!removal.state.compare_exchange_strong(free, kWriting)) continue;
    removal.dirfd = dirfd;
    std::memcpy(removal.name, name.c_str(), name.size() + 1);
    removal.state.store(kArmed);
    return k;
  }
  return -1;
}

void DisarmRemovalOnSignal(int handle) {
  if (handle < 0 || handle >= kMaxArmedRemovals) return;
  // A place the handler has taken stays taken: the process is ending.
  int armed = kArmed;
  armed_removals[handle].state.compare_exchange_strong(armed, kFree);
}

}  // namespace posix
void EndForClosedOutput() {
  std::signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // a blocked SIGPIPE stays pending: end all the same
}

}  // namespace dpg
