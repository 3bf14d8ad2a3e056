#include "named_temporary.h"

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "syscalls.h"
#include "temp_name.h"

namespace dpg::posix {
namespace {

constexpr int kMaxNameAttempts = 100;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The temporaries this process holds.  Where locks are the process's rather
// than the open file's (NFS makes flock a POSIX lock), the clean-up run by
// one job would take the lock of a temporary another job holds.
class THeldTemporaries {
 public:
  void Add(int fd) { Change(fd, true); }
  void Remove(int fd) { Change(fd, false); }
  bool Holds(const struct stat& st) {
    std::lock_guard lock(mutex_);
    return held_.contains({st.st_dev, st.st_ino});
  }

 private:
  void Change(int fd, bool add) {
    struct stat st;
    if (Sys().fstat(fd, &st) != 0) return;
    std::lock_guard lock(mutex_);
    if (add)
      held_.insert({st.st_dev, st.st_ino});
    else
      held_.erase({st.st_dev, st.st_ino});
  }

  std::mutex mutex_;
  std::set<std::pair<dev_t, ino_t>> held_;
};

THeldTemporaries& Held() {
  static THeldTemporaries held;
  return held;
}

// What the clean-up may remove: the user's own regular file (not a link,
// and in a shared folder not what another user put there).
bool IsUsersRegularFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Still the file that was locked, under its name?
bool NameHolds(int folder, const char* name, const struct stat& locked) {
  struct stat named;
  return Sys().fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, locked);
}

void RemoveIfStale(int folder, const char* name) {
  struct stat named;
  if (Sys().fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !IsUsersRegularFile(named))
    return;
  TFileDescriptor file(Sys().openat(folder, name,
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
  struct stat opened;
  if (!file.IsOpen() || Sys().fstat(file.Get(), &opened) != 0 || !SameFile(opened, named) ||
      !IsUsersRegularFile(opened) || Held().Holds(opened))
    return;
  // The lock taken is the proof that its run is gone.  It is held until the
  // name is gone, so that a run that has only just made the file finds it
  // lost (see LockedUnderItsName).
  if (Sys().flock(file.Get(), LOCK_EX | LOCK_NB) != 0) return;
  if (NameHolds(folder, name, opened)) Sys().unlinkat(folder, name, 0);
}

// Takes lock on a temporary just made and tells whether it still has its
// name: another run's clean-up may have come between the create and the
// lock, found it unlocked and removed it (or be about to).  A file system
// without locks lets every temporary be, so a failed lock is no loss.
bool LockedUnderItsName(int fd, int lock) {
  if (Sys().flock(fd, lock | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  struct stat st;
  return Sys().fstat(fd, &st) != 0 || st.st_nlink > 0;
}

}  // namespace

void RemoveStaleTemporaries(int folder) {
  int listing_fd = Sys().openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (listing_fd < 0) return;
  DIR* listing = fdopendir(listing_fd);
  if (listing == nullptr) {
    Sys().close(listing_fd);
    return;
  }
  while (const dirent* entry = readdir(listing))
    if (IsTempName(entry->d_name)) RemoveIfStale(folder, entry->d_name);
  closedir(listing);
}

int CreateNamedTemporary(int folder, int lock, TFileDescriptor& file, std::string& name) {
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    file = TFileDescriptor();
    name = RandomTempName();
    const int fd = Sys().openat(folder, name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    file = TFileDescriptor(fd);
    // Known as held before it is locked: the name check that follows the
    // lock covers a clean-up of this process that comes first.
    Held().Add(fd);
    if (LockedUnderItsName(fd, lock)) return 0;
    Held().Remove(fd);
  }
  file = TFileDescriptor();
  name.clear();
  return EEXIST;
}

void HoldTemporary(int fd) {
  Held().Add(fd);
  Sys().flock(fd, LOCK_EX | LOCK_NB);
}

void ReleaseTemporary(int fd) {
  if (fd >= 0) Held().Remove(fd);
}

}  // namespace dpg::posix
