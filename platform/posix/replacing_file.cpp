// The replacing output on POSIX.  Every step works relative to the target's
// folder, opened once: only the last name's length counts, and a folder
// swapped for a link half-way can't redirect a later step.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "errors.h"
#include "file_copy.h"
#include "locks.h"
#include "named_temporary.h"
#include "signal_cleanup.h"
#include "temp_name.h"
#include "text.h"

namespace dpg {
namespace {

using posix::LockError;
using posix::Sys;
using posix::TFileDescriptor;

constexpr int kMaxLinkHops = 40;  // as the kernel allows
// Where Linux keeps a file's access ACL.
constexpr const char* kAccessAcl = "system.posix_acl_access";

struct TSplitPath {
  std::string folder;
  std::string name;
};

TSplitPath SplitPath(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

int OpenFolder(int at, const std::string& folder) {
  int fd;
  do fd = Sys().openat(at, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// A sticky, world-writable folder, such as /tmp: anything in it may have
// been planted by another user.
bool IsShared(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// In a shared folder a link is followed only when it is the user's or the
// folder owner's: the kernel's protected_symlinks rule, applied whatever
// its setting.
bool MayFollow(const struct stat& folder, const struct stat& link) {
  return !IsShared(folder) || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

// In a shared folder the system lets a file be renamed over only by its
// owner, the folder's owner or root: asked before the copy, since the
// rename comes only after it.
bool MayReplace(const struct stat& folder, const struct stat& file) {
  const uid_t user = geteuid();
  return !IsShared(folder) || user == 0 || file.st_uid == user || folder.st_uid == user;
}

bool ReadLinkAt(int folder, const std::string& name, std::string& target) {
  for (std::size_t size = 256;; size *= 2) {
    target.resize(size);
    ssize_t n = readlinkat(folder, name.c_str(), target.data(), size);
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < size) {
      target.resize(static_cast<std::size_t>(n));
      return true;
    }
  }
}

mode_t CurrentUmask() {
  // Read where the kernel shows it, since umask() can only be read by
  // changing it.
  TFileDescriptor status(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  char text[4096];
  ssize_t n = status.IsOpen() ? read(status.Get(), text, sizeof text - 1) : -1;
  if (n > 0) {
    text[n] = '\0';
    if (const char* line = std::strstr(text, "\nUmask:"))
      return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8));
  }
  // Without /proc: read by setting it and back.  Threads that do so at
  // once take turns, since one would read the 0 another set and keep it.
  // Files that other threads make meanwhile are temporaries created 0600,
  // which a umask of 0 leaves as they are.
  static std::mutex reading;
  std::lock_guard lock(reading);
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool TmpFileUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The name under which an unnamed file can be linked into a folder.
std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An unnamed file gets its name through /proc, which a chroot or a small
// container may lack; asked before any byte is written, so that a named
// temporary can be used instead.
bool CanBeLinked(int unnamed_fd) {
  struct stat st;
  return Sys().fstatat(AT_FDCWD, ProcName(unnamed_fd).c_str(), &st, 0) == 0 || errno != ENOENT;
}

// The access ACL of fd as the kernel stores it, or empty when it has none
// (or the file system keeps none).
std::string ReadAccessAcl(int fd) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    ssize_t size = Sys().fgetxattr(fd, kAccessAcl, nullptr, 0);
    if (size <= 0) return {};
    std::string acl(static_cast<std::size_t>(size), '\0');
    size = Sys().fgetxattr(fd, kAccessAcl, acl.data(), acl.size());
    if (size >= 0) {
      acl.resize(static_cast<std::size_t>(size));
      return acl;
    }
    if (errno != ERANGE) return {};  // ERANGE: it grew in between
  }
  return {};
}

// An access ACL as the kernel stores it: a 4-byte version, then entries of
// a 2-byte tag, 2-byte permissions and a 4-byte id, all little-endian.
constexpr std::size_t kAclHeader = 4, kAclEntry = 8;
constexpr unsigned kAclGroupObj = 0x04, kAclMask = 0x10, kAclOther = 0x20;

unsigned AclU16(const std::string& acl, std::size_t at) {
  return static_cast<unsigned>(static_cast<unsigned char>(acl[at])) |
         static_cast<unsigned>(static_cast<unsigned char>(acl[at + 1])) << 8;
}

// Where the permissions of the entry with tag stand, or npos.
std::size_t AclPermissionsAt(const std::string& acl, unsigned tag) {
  for (std::size_t at = kAclHeader; at + kAclEntry <= acl.size(); at += kAclEntry)
    if (AclU16(acl, at) == tag) return at + 2;
  return std::string::npos;
}

// The permissions of the owning group's entry in an ACL, as mode bits.  (A
// file with an ACL shows its mask where the group's bits stand, which may
// give the group more than its entry does.)  -1 when there is none.
int AclGroupBits(const std::string& acl) {
  const std::size_t at = AclPermissionsAt(acl, kAclGroupObj);
  return at == std::string::npos ? -1 : static_cast<int>((AclU16(acl, at) & 7) << 3);
}

// Others get no more than every source lets others have (source_mode: the
// permissions all of them give), and a group that is not the group of
// every source gets what others get: no more, since it could read a
// source only as others do, and no less, since its members would
// otherwise have less than everyone else.
mode_t LimitAccess(mode_t mode, mode_t source_mode, bool source_group) {
  mode &= ~mode_t{07} | source_mode;
  return source_group ? mode : (mode & ~mode_t{070}) | (mode & 07) << 3;
}

// The ACL held to the same rule: its other entry as others' bits, and its
// owning group entry and mask (the mask bounds the users and groups it
// names) as the group's bits.
std::string LimitAcl(std::string acl, mode_t source_mode, bool source_group) {
  auto set = [&](unsigned tag, unsigned bits) {
    if (std::size_t at = AclPermissionsAt(acl, tag); at != std::string::npos) {
      acl[at] = static_cast<char>(bits);
      acl[at + 1] = 0;
    }
  };
  const std::size_t other_at = AclPermissionsAt(acl, kAclOther);
  const unsigned other =
      (other_at == std::string::npos ? 0 : AclU16(acl, other_at)) & source_mode & 07;
  set(kAclOther, other);
  if (!source_group) {
    set(kAclGroupObj, other);
    set(kAclMask, other);
  }
  return acl;
}

}  // namespace

struct TReplacingFile::TState {
  TFileDescriptor folder;    // the folder that holds the target's name
  std::string name;          // the target's name in it (links followed)
  TFileDescriptor existing;  // an existing target, locked
  TFileDescriptor temp;      // the new contents
  std::string temp_name;     // the temporary's name in folder, once it has one
  int removal = -1;          // its removal by a fatal signal
  mode_t mode = 0;           // the permissions the new file gets
  gid_t group = 0;           // the group an existing target has
  std::vector<gid_t> source_groups;  // the groups of the sources
  mode_t source_mode = 0;    // the permissions all of them give
  std::string acl;           // an existing target's access ACL, when it has one
  bool in_place = false;
  bool committed = false;
};

TReplacingFile::TReplacingFile(const std::string& target_path, const TFileStream& source,
                               const TReplaceOptions& options)
    : target_path_(target_path), options_(options), state_(std::make_unique<TState>()) {
  TState& s = *state_;
  auto fail = [&](auto reason) { throw EFCreateError(target_path, reason); };

  auto [folder, name] = SplitPath(NativePath(target_path));
  s.folder = TFileDescriptor(OpenFolder(AT_FDCWD, folder));
  if (!s.folder.IsOpen()) fail(errno);
  s.name = name;

  struct stat st;
  bool exists = false;
  for (int hops = 0; !s.name.empty(); ++hops) {
    if (Sys().fstatat(s.folder.Get(), s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) break;
      fail(errno);
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      break;
    }
    struct stat folder_st;
    if (hops == kMaxLinkHops) fail(ELOOP);
    if (Sys().fstat(s.folder.Get(), &folder_st) != 0) fail(errno);
    if (!MayFollow(folder_st, st)) fail(TFileErrc::UnsafeLink);
    std::string link;
    if (!ReadLinkAt(s.folder.Get(), s.name, link)) fail(errno);
    auto [link_folder, link_name] = SplitPath(link);
    TFileDescriptor next(OpenFolder(link.starts_with('/') ? AT_FDCWD : s.folder.Get(), link_folder));
    if (!next.IsOpen()) fail(errno);
    s.folder = std::move(next);
    s.name = link_name;
  }
  if (s.name.empty()) fail(EISDIR);  // the path ends in a folder separator

  struct stat source_st;
  if (Sys().fstat(source.File().Get(), &source_st) != 0) fail(errno);
  s.source_groups = {source_st.st_gid};
  s.source_mode = source_st.st_mode & 0777;
  for (const TFileStream* more : options_.more_sources) {
    struct stat more_st;
    if (Sys().fstat(more->File().Get(), &more_st) != 0) fail(errno);
    if (exists && SameFile(more_st, st)) fail(TFileErrc::IsTheSource);
    s.source_groups.push_back(more_st.st_gid);
    s.source_mode &= more_st.st_mode & 0777;
  }
  if (exists) {
    const bool is_source = SameFile(source_st, st);
    if (is_source && !options_.may_replace_source) fail(TFileErrc::IsTheSource);
    // Truncating the source would destroy what is being copied.
    if (is_source) options_.allow_in_place = false;
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    if (!S_ISREG(st.st_mode)) fail(TFileErrc::NotRegularFile);
    // Checked here, since the rename would only fail once the copy is made.
    struct stat folder_st;
    if (Sys().fstat(s.folder.Get(), &folder_st) != 0) fail(errno);
    if (!MayReplace(folder_st, st)) fail(TFileErrc::OthersFile);
    // Opening for writing tests what a plain create would need, and the
    // lock tells whether another program is using the file.
    s.existing = TFileDescriptor(Sys().openat(s.folder.Get(), s.name.c_str(),
                                              O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
    if (!s.existing.IsOpen()) fail(errno);
    struct stat opened;
    if (Sys().fstat(s.existing.Get(), &opened) != 0) fail(errno);
    if (!SameFile(opened, st) || !S_ISREG(opened.st_mode)) fail(TFileErrc::NotRegularFile);
    // The source is held by the caller's own stream, whose lock would
    // conflict with this one.
    if (int error = is_source ? 0 : posix::TryLock(s.existing.Get(), LOCK_EX))
      fail(LockError(error));
    s.mode = st.st_mode & 0777;
    s.group = st.st_gid;
    s.acl = ReadAccessAcl(s.existing.Get());
    // Should the ACL not take, its group entry stands for the group.
    if (int group_bits = AclGroupBits(s.acl); group_bits >= 0)
      s.mode = (s.mode & ~mode_t{070}) | static_cast<mode_t>(group_bits);
  } else {
    // As a plain create, but no more readable than every source: a private
    // video's blocks stay private.
    s.mode = 0666 & ~CurrentUmask() & (s.source_mode | 0600);
  }

  posix::RemoveStaleTemporaries(s.folder.Get());
  CreateTemporary();
}

void TReplacingFile::CreateTemporary() {
  TState& s = *state_;
  // Unnamed first: nobody can open it, and a killed run leaves nothing.
  s.temp = TFileDescriptor(
      Sys().openat(s.folder.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  int error = s.temp.IsOpen() ? 0 : errno;
  if (error == 0 && !CanBeLinked(s.temp.Get())) {
    s.temp = TFileDescriptor();
    error = EOPNOTSUPP;
  }
  // It gets a name for a moment before the rename; held from the start.
  if (error == 0) posix::HoldTemporary(s.temp.Get());
  // Elsewhere a named one, readable only by its owner.
  if (TmpFileUnsupported(error)) {
    error = posix::CreateNamedTemporary(s.folder.Get(), LOCK_EX, s.temp, s.temp_name);
    if (error == 0) s.removal = posix::ArmRemovalOnSignal(s.folder.Get(), s.temp_name);
  }
  if (error == 0) return;
  if ((error == EACCES || error == EPERM) && s.existing.IsOpen() && options_.allow_in_place) {
    // The folder takes no new name, but the target can be written.
    if (Sys().ftruncate(s.existing.Get(), 0) != 0) throw EFCreateError(target_path_, errno);
    s.in_place = true;
    return;
  }
  throw EFCreateError(target_path_, error);
}

const TNativeFile& TReplacingFile::File() const {
  return state_->in_place ? state_->existing : state_->temp;
}

TFileStream TReplacingFile::ReadBack() const {
  // Written in place, the file has its name already (and was opened for
  // writing only).
  if (state_->in_place) return TFileStream(target_path_, fmOpenRead | fmShareDenyNone);
  TFileDescriptor copy(fcntl(state_->temp.Get(), F_DUPFD_CLOEXEC, 0));
  if (!copy.IsOpen()) throw EReadError(target_path_, errno);
  return TFileStream(target_path_, std::move(copy));
}

namespace {

// Gives the unnamed temporary a name in its folder, for the rename.
void LinkTemporary(TReplacingFile::TState& s, const std::string& target_path) {
  const std::string self = ProcName(s.temp.Get());
  for (int attempt = 0;; ++attempt) {
    std::string name = RandomTempName();
    if (Sys().linkat(AT_FDCWD, self.c_str(), s.folder.Get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      s.temp_name = name;
      s.removal = posix::ArmRemovalOnSignal(s.folder.Get(), name);
      return;
    }
    if (errno != EEXIST || attempt == 100) throw EWriteError(target_path, errno);
  }
}

// Gives the new file, under the target's name, its final access.
void GiveFinalAccess(TReplacingFile::TState& s, const std::string& target_path) {
  auto fail = [&](int error) { throw EAccessError(target_path, error); };
  const int fd = s.temp.Get();
  // A replaced file keeps its group where the user may give it that group
  // (EPERM: not one of the user's groups; EINVAL: a group this system can't
  // name), and its ACL.
  if (s.existing.IsOpen() &&
      Sys().fchown(fd, static_cast<uid_t>(-1), s.group) != 0 && errno != EPERM && errno != EINVAL)
    fail(errno);
  struct stat st;
  if (Sys().fstat(fd, &st) != 0) fail(errno);
  const bool source_group = std::all_of(s.source_groups.begin(), s.source_groups.end(),
                                       [&](gid_t group) { return group == st.st_gid; });
  if (!s.acl.empty()) {
    const std::string acl = LimitAcl(s.acl, s.source_mode, source_group);
    if (Sys().fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) == 0) return;
  }
  if (Sys().fchmod(fd, LimitAccess(s.mode, s.source_mode, source_group)) != 0) fail(errno);
}

}  // namespace

void TReplacingFile::Commit() {
  TState& s = *state_;
  auto fail = [&](int error) { throw EWriteError(target_path_, error); };
  if (s.committed) return;
  if (s.in_place) {
    if (int error = s.existing.Close()) fail(error);
    s.committed = true;
    return;
  }
  // Some file systems (NFS among them) report a failed write only at
  // close(); closing a duplicate asks while the file stays open and locked.
  TFileDescriptor duplicate(Sys().dup(s.temp.Get()));
  if (!duplicate.IsOpen()) fail(errno);
  if (int error = duplicate.Close()) fail(error);
  if (s.temp_name.empty()) LinkTemporary(s, target_path_);
  if (Sys().renameat(s.folder.Get(), s.temp_name.c_str(), s.folder.Get(), s.name.c_str()) != 0)
    fail(errno);
  s.committed = true;
  posix::DisarmRemovalOnSignal(std::exchange(s.removal, -1));
  // Only now, under the target's name, does the new file get wider
  // permissions than its owner's: as a temporary anyone allowed could have
  // opened it, and kept it open.
  GiveFinalAccess(s, target_path_);
}

TReplacingFile::~TReplacingFile() {
  TState& s = *state_;
  posix::ReleaseTemporary(s.temp.Get());
  if (s.temp_name.empty()) return;
  if (!s.committed) Sys().unlinkat(s.folder.Get(), s.temp_name.c_str(), 0);
  posix::DisarmRemovalOnSignal(std::exchange(s.removal, -1));
}

}  // namespace dpg
