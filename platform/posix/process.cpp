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

// The hand-off between the thread that makes a temporary and the handler,
// which may run on any thread (the desktop module has threads of its own)
// at any moment, so blocking the signals in the arming thread would not
// keep it out.  It is safe without locks because:
// - a slot is written only while it is not published, and is complete
//   before its index is published by a store to the lock-free atomic
//   `published` (sequentially consistent, so the handler, which loads the
//   index, sees the slot's whole contents);
// - arming alternates between the two slots, so the one being written is
//   never the one published;
// - a handler sets `dying` before it takes the published slot; arming first
//   withdraws the published slot, then writes nothing once `dying` is set.
//   So a slot a handler has taken is never written again: either arming saw
//   `dying`, or its withdrawal came first and the handler took nothing or
//   only the slot arming published after writing it.
// The handler itself calls only async-signal-safe functions (unlinkat,
// sigaction, raise) on data that no longer changes.
struct TRemovalSlot {
  int dirfd;
  char name[256];
};
TRemovalSlot removal_slots[2];
int next_slot = 0;                 // used only by the arming thread
std::atomic<int> published{-1};    // the slot to remove, or -1
std::atomic<bool> dying{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler may only use lock-free atomics");

// Further temporaries, each in a place of its own whose state moves
// free -> writing -> armed -> free in the arming threads; the handler takes
// an armed place (armed -> taken), after which no thread writes it again.
enum TPlaceState : int { kFree, kWriting, kArmed, kTaken };
struct THeldTemporary {
  std::atomic<int> state{kFree};
  char path[4096];
};
THeldTemporary held_temporaries[posix::kMaxHeldTemporaries];

void RemoveTemporaryAndDie(int signal_number) {
  dying.store(true);
  const int slot = published.exchange(-1);
  if (slot >= 0) unlinkat(removal_slots[slot].dirfd, removal_slots[slot].name, 0);
  for (THeldTemporary& held : held_temporaries) {
    int armed = kArmed;
    if (held.state.compare_exchange_strong(armed, kTaken)) unlink(held.path);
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

void ArmRemovalOnSignal(int dirfd, const std::string& name) {
  published.store(-1);
  if (name.size() >= sizeof removal_slots[0].name || dying.load()) return;
  TRemovalSlot& slot = removal_slots[next_slot];
  slot.dirfd = dirfd;
  std::memcpy(slot.name, name.c_str(), name.size() + 1);
  published.store(next_slot);
  next_slot = 1 - next_slot;
}

void DisarmRemovalOnSignal() { published.store(-1); }

int ArmPathRemovalOnSignal(const std::string& path) {
  if (path.size() >= sizeof held_temporaries[0].path) return -1;
  for (int k = 0; k < kMaxHeldTemporaries; ++k) {
    THeldTemporary& held = held_temporaries[k];
    int free = kFree;
    if (!held.state.compare_exchange_strong(free, kWriting)) continue;
    std::memcpy(held.path, path.c_str(), path.size() + 1);
    held.state.store(kArmed);
    return k;
  }
  return -1;
}

void DisarmPathRemovalOnSignal(int handle) {
  if (handle < 0 || handle >= kMaxHeldTemporaries) return;
  // A place the handler has taken stays taken: the process is ending.
  int armed = kArmed;
  held_temporaries[handle].state.compare_exchange_strong(armed, kFree);
}

}  // namespace posix
void EndForClosedOutput() {
  std::signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // a blocked SIGPIPE stays pending: end all the same
}

}  // namespace dpg
