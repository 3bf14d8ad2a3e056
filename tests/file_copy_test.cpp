// The copy into a replacing file, with the file layer's system calls
// replaced one at a time to inject the failures a real system can give.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "acl_bytes.h"
#include "dpg_fixture.h"
#include "errors.h"
#include "file_copy.h"
#include "named_temporary.h"
#include "process.h"
#include "replacing_rows.h"
#include "syscalls.h"
#include "temporary_file.h"
#include "test_support.h"

namespace dpg {
namespace {

using posix::RealSysCalls;
using posix::Sys;

using testing::kLength;
using testing::kOffset;
using testing::kOldTarget;
using testing::TFaultRow;
using testing::TTargetAfter;

// What the replaced calls share; reset before each row.
struct TInjected {
  int calls = 0;
  std::uint64_t written = 0;
  int duplicate_fd = -1;
  mode_t temp_mode = 0;
  mode_t mode_at_rename = 0;
  bool unlocked_at_rename = false;
  int signal_number = 0;
} injected;

int Fail(int error) {
  errno = error;
  return -1;
}

bool IsTargetSplice(const loff_t* off_in) { return off_in == nullptr; }  // from the pipe

// The changes of the table's rows, each to the real calls.
void SpliceInterruptedOnce() {
  Sys().splice = [](int in, loff_t* off_in, int out, loff_t* off_out, size_t n, unsigned f) {
    if (injected.calls++ == 0) return ssize_t{Fail(EINTR)};
    return RealSysCalls().splice(in, off_in, out, off_out, n, f);
  };
}
void NoSplice() {
  Sys().splice = [](int, loff_t*, int, loff_t*, size_t, unsigned) { return ssize_t{Fail(EINVAL)}; };
}
void SpliceRefusedByTheTargetAfterOneChunk() {
  Sys().splice = [](int in, loff_t* off_in, int out, loff_t* off_out, size_t n, unsigned f) {
    if (IsTargetSplice(off_in) && injected.calls++ > 0) return ssize_t{Fail(EINVAL)};
    return RealSysCalls().splice(in, off_in, out, off_out, n, f);
  };
}
void TargetFullHalfWay() {
  Sys().splice = [](int in, loff_t* off_in, int out, loff_t* off_out, size_t n, unsigned f) {
    if (IsTargetSplice(off_in) && injected.written >= kLength / 2)
      return ssize_t{Fail(ENOSPC)};
    ssize_t done = RealSysCalls().splice(in, off_in, out, off_out, n, f);
    if (IsTargetSplice(off_in) && done > 0) injected.written += static_cast<std::uint64_t>(done);
    return done;
  };
}
void WriteInterruptedOnce() {
  NoSplice();
  Sys().write = [](int fd, const void* bytes, size_t n) {
    if (injected.calls++ == 0) return ssize_t{Fail(EINTR)};
    return RealSysCalls().write(fd, bytes, n);
  };
}
void ShortReads() {
  NoSplice();
  Sys().pread = [](int fd, void* bytes, size_t n, off_t at) {
    return RealSysCalls().pread(fd, bytes, std::min<size_t>(n, 4097), at);
  };
}
void ShortWrites() {
  NoSplice();
  Sys().write = [](int fd, const void* bytes, size_t n) {
    return RealSysCalls().write(fd, bytes, std::min<size_t>(n, 1000));
  };
}
void WriteFullHalfWay() {
  NoSplice();
  Sys().write = [](int fd, const void* bytes, size_t n) {
    if (injected.written >= kLength / 2) return ssize_t{Fail(ENOSPC)};
    ssize_t done = RealSysCalls().write(fd, bytes, n);
    if (done > 0) injected.written += static_cast<std::uint64_t>(done);
    return done;
  };
}
template <int kError>
void RenameFails() {
  Sys().renameat = [](int, const char*, int, const char*) { return Fail(kError); };
}
void CloseOfTheCheckFails() {
  Sys().dup = [](int fd) { return injected.duplicate_fd = RealSysCalls().dup(fd); };
  Sys().close = [](int fd) {
    int result = RealSysCalls().close(fd);
    return fd == injected.duplicate_fd ? Fail(EIO) : result;
  };
}
void FchmodFails() {
  Sys().fchmod = [](int, mode_t) { return Fail(EPERM); };
}
void FchownFails() {
  Sys().fchown = [](int, uid_t, gid_t) { return Fail(EIO); };
}
void LinkFails() {
  Sys().linkat = [](int, const char*, int, const char*, int) { return Fail(EMLINK); };
}
bool InProc(const char* path) { return std::strncmp(path, "/proc/", 6) == 0; }
// A chroot or container without /proc.
void NoProc() {
  Sys().fstatat = [](int dirfd, const char* path, struct stat* st, int flags) {
    return InProc(path) ? Fail(ENOENT) : RealSysCalls().fstatat(dirfd, path, st, flags);
  };
  Sys().linkat = [](int old_dirfd, const char* old_path, int new_dirfd, const char* new_path,
                    int flags) {
    return InProc(old_path) ? Fail(ENOENT)
                            : RealSysCalls().linkat(old_dirfd, old_path, new_dirfd, new_path, flags);
  };
}
// A file system without locks (NFS without its lock daemon, for one).
template <int kError>
void NoLocking() {
  Sys().flock = [](int, int) { return Fail(kError); };
}
void NoUnnamedFiles() {
  Sys().openat = [](int dirfd, const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) return Fail(EOPNOTSUPP);
    return RealSysCalls().openat(dirfd, path, flags, mode);
  };
  // Notes the permissions of the named temporary while it is written.
  Sys().write = [](int fd, const void* bytes, size_t n) {
    struct stat st;
    if (fstat(fd, &st) == 0) injected.temp_mode = st.st_mode & 0777;
    return RealSysCalls().write(fd, bytes, n);
  };
  NoSplice();
}
void NoUnnamedFilesAndRenameFails() {
  NoUnnamedFiles();
  RenameFails<EXDEV>();
}
void FolderNotWritable() {
  Sys().openat = [](int dirfd, const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT) != 0) return Fail(EACCES);
    return RealSysCalls().openat(dirfd, path, flags, mode);
  };
}
// Another run's clean-up, coming between the make of a named temporary
// and its lock: it finds the temporary unlocked and removes it.
std::string injected_folder;
void CleanUpInjectedFolder() {
  posix::TFileDescriptor folder(open(injected_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  posix::RemoveStaleTemporaries(folder.Get());
}
void CleanUpBeforeTheTemporaryIsLocked() {
  NoUnnamedFiles();
  Sys().openat = [](int dirfd, const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) return Fail(EOPNOTSUPP);
    const int fd = RealSysCalls().openat(dirfd, path, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) != 0 && injected.calls++ == 0) CleanUpInjectedFolder();
    return fd;
  };
}
void FolderNotWritableAndTargetFull() {
  FolderNotWritable();
  WriteFullHalfWay();
}

const TFaultRow kFaultRows[] = {
    {"Clean", [] {}, "none", {}, TTargetAfter::New},
    {"SpliceInterrupted", SpliceInterruptedOnce, "none", {}, TTargetAfter::New},
    {"SpliceRefusedOnTheSourceSide", NoSplice, "none", {}, TTargetAfter::New},
    {"SpliceRefusedOnTheTargetSide", SpliceRefusedByTheTargetAfterOneChunk, "none", {},
     TTargetAfter::New},
    {"WriteInterrupted", WriteInterruptedOnce, "none", {}, TTargetAfter::New},
    {"ShortReads", ShortReads, "none", {}, TTargetAfter::New},
    {"ShortWrites", ShortWrites, "none", {}, TTargetAfter::New},
    {"DiskFullHalfWaySpliced", TargetFullHalfWay, "EWriteError", SystemError(ENOSPC),
     TTargetAfter::Old},
    {"DiskFullHalfWayWritten", WriteFullHalfWay, "EWriteError", SystemError(ENOSPC),
     TTargetAfter::Old},
    {"RenameCrossDevice", RenameFails<EXDEV>, "EWriteError", SystemError(EXDEV),
     TTargetAfter::Old},
    {"RenameDenied", RenameFails<EACCES>, "EWriteError", SystemError(EACCES), TTargetAfter::Old},
    {"CloseReportsALateWriteError", CloseOfTheCheckFails, "EWriteError", SystemError(EIO),
     TTargetAfter::Old},
    {"LinkFails", LinkFails, "EWriteError", SystemError(EMLINK), TTargetAfter::Old},
    {"NoUnnamedFiles", NoUnnamedFiles, "none", {}, TTargetAfter::New},
    {"NoProc", NoProc, "none", {}, TTargetAfter::New},
    {"NoLockingENOLCK", NoLocking<ENOLCK>, "none", {}, TTargetAfter::New},
    {"NoLockingENOTSUP", NoLocking<ENOTSUP>, "none", {}, TTargetAfter::New},
    {"NoLockingEINVAL", NoLocking<EINVAL>, "none", {}, TTargetAfter::New},
    {"CleanUpBeforeTheTemporaryIsLocked", CleanUpBeforeTheTemporaryIsLocked, "none", {},
     TTargetAfter::New},
    {"NoUnnamedFilesAndRenameFails", NoUnnamedFilesAndRenameFails, "EWriteError",
     SystemError(EXDEV), TTargetAfter::Old},
    {"FolderNotWritableWritesInPlace", FolderNotWritable, "none", {}, TTargetAfter::New},
    {"FolderNotWritableAndDiskFull", FolderNotWritableAndTargetFull, "EWriteError",
     SystemError(ENOSPC), TTargetAfter::PartWritten},
};

class ReplacingFileTest : public testing::ReplacingTest {
 protected:
  void SetUp() override {
    ReplacingTest::SetUp();
    chmod(Path("dst").c_str(), 0640);
    injected = {};
    injected_folder = dir_;
  }
  void TearDown() override {
    Sys() = RealSysCalls();
    TempDirTest::TearDown();
  }

  // Copies the range into dst; returns the error class raised, or "none".
  std::string CopyIntoTarget(std::error_code& code) {
    try {
      TFileStream source(Path("src"), fmOpenRead | fmShareDenyWrite);
      TReplacingFile target(Path("dst"), source);
      CopyFileBytes(source, kOffset, target, kLength);
      target.Commit();
    } catch (const EAccessError& e) {
      code = e.Code();
      message = e.Message();
      return "EAccessError";
    } catch (const EWriteError& e) {
      code = e.Code();
      return "EWriteError";
    } catch (const EReadError& e) {
      code = e.Code();
      return "EReadError";
    } catch (const EFCreateError& e) {
      code = e.Code();
      return "EFCreateError";
    }
    return "none";
  }
  std::string message;  // of the last EAccessError
};

class FaultTest : public ReplacingFileTest, public ::testing::WithParamInterface<TFaultRow> {};

TEST_P(FaultTest, ErrorTargetAndNoTemporaryLeft) {
  const TFaultRow& row = GetParam();
  row.inject();
  std::error_code code;
  EXPECT_EQ(CopyIntoTarget(code), row.error);
  EXPECT_EQ(code, row.code) << code.message();
  Sys() = RealSysCalls();

  testing::ExpectTarget(fixture::ReadFile(Path("dst")), row.target_after, source_bytes);
  struct stat st;
  ASSERT_EQ(stat(Path("dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the target keeps its permissions";
  EXPECT_EQ(Files(), (std::vector<std::string>{"dst", "src"}));
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTest, ::testing::ValuesIn(kFaultRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReplacingFileTest, ANamedTemporaryIsPrivateUntilItIsComplete) {
  NoUnnamedFiles();
  std::error_code code;
  ASSERT_EQ(CopyIntoTarget(code), "none");
  EXPECT_EQ(injected.temp_mode, 0600u);
}

// Under its temporary name the new file could be opened by anyone its
// final permissions let in (and kept open); until it has the target's name
// it is its owner's alone.
TEST_F(ReplacingFileTest, TheNewFileIsPrivateUntilItHasTheTargetsName) {
  for (auto inject : {+[] {}, +NoUnnamedFiles}) {
    inject();
    Sys().renameat = [](int old_dirfd, const char* old_path, int new_dirfd, const char* new_path) {
      struct stat st;
      if (fstatat(old_dirfd, old_path, &st, AT_SYMLINK_NOFOLLOW) == 0)
        injected.mode_at_rename = st.st_mode & 0777;
      return RealSysCalls().renameat(old_dirfd, old_path, new_dirfd, new_path);
    };
    std::error_code code;
    ASSERT_EQ(CopyIntoTarget(code), "none");
    EXPECT_EQ(injected.mode_at_rename, 0600u);
    struct stat st;
    ASSERT_EQ(stat(Path("dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    Sys() = RealSysCalls();
  }
}

// Whenever the new file has a name of ours, it is locked: another run's
// clean-up would take an unlocked one for a gone run's.
TEST_F(ReplacingFileTest, TheNewFileIsLockedWheneverItHasATemporarysName) {
  for (auto inject : {+[] {}, +NoUnnamedFiles}) {
    inject();
    Sys().renameat = [](int old_dirfd, const char* old_path, int new_dirfd, const char* new_path) {
      posix::TFileDescriptor file(openat(old_dirfd, old_path, O_RDONLY | O_CLOEXEC));
      injected.unlocked_at_rename = flock(file.Get(), LOCK_EX | LOCK_NB) == 0;
      return RealSysCalls().renameat(old_dirfd, old_path, new_dirfd, new_path);
    };
    std::error_code code;
    ASSERT_EQ(CopyIntoTarget(code), "none");
    EXPECT_FALSE(injected.unlocked_at_rename) << (inject == +NoUnnamedFiles ? "named" : "unnamed");
    Sys() = RealSysCalls();
  }
}

// The new file got the target's name, but not its permissions: it stays
// its owner's alone, and the failure says that the file is in place.
TEST_F(ReplacingFileTest, PermissionsThatCannotBeGivenLeaveTheNewFilePrivate) {
  for (auto [inject, error] : {std::pair{+FchmodFails, EPERM}, {+FchownFails, EIO}}) {
    inject();
    std::error_code code;
    EXPECT_EQ(CopyIntoTarget(code), "EAccessError");
    EXPECT_EQ(code, SystemError(error));
    EXPECT_NE(message.find("is in place, but its permissions could not be set"), std::string::npos)
        << message;
    Sys() = RealSysCalls();
    testing::ExpectTarget(fixture::ReadFile(Path("dst")), TTargetAfter::New, source_bytes);
    struct stat st;
    ASSERT_EQ(stat(Path("dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Files(), (std::vector<std::string>{"dst", "src"}));
    ASSERT_EQ(chmod(Path("dst").c_str(), 0640), 0);
  }
}

// An ACL as the kernel stores it: user::rw-, user:65534:r--, group::---,
// mask::r--, other::---.  Its mode shows the mask as the group's bits
// (0640), though the owning group may read nothing.
std::string AclGivingTheGroupNothing() {
  using namespace testing;
  return AclBytes({{kAclUserObj, 6}, {kAclUser, 4, 65534}, {kAclGroupObj, 0}, {kAclMask, 4},
                   {kAclOther, 0}});
}

TEST_F(ReplacingFileTest, AReplacedTargetKeepsItsAclOrElseWhatItsGroupEntryGives) {
  const std::string acl = AclGivingTheGroupNothing();
  for (bool acl_takes : {true, false}) {
    fixture::WriteFile(Path("dst"), kOldTarget);
    if (!testing::SetAccessAcl(Path("dst"), acl))
      GTEST_SKIP() << "the file system keeps no ACLs: " << std::strerror(errno);
    if (!acl_takes)
      Sys().fsetxattr = [](int, const char*, const void*, size_t, int) { return Fail(EOPNOTSUPP); };
    std::error_code code;
    ASSERT_EQ(CopyIntoTarget(code), "none") << code.message();
    Sys() = RealSysCalls();
    struct stat st;
    ASSERT_EQ(stat(Path("dst").c_str(), &st), 0);
    if (acl_takes) {
      EXPECT_EQ(testing::AccessAcl(Path("dst")), acl);
      EXPECT_EQ(st.st_mode & 0777, 0640u);
    } else {
      EXPECT_EQ(testing::AccessAcl(Path("dst")), "");
      EXPECT_EQ(st.st_mode & 0777, 0600u) << "the group may read nothing";
    }
  }
}

TEST_F(ReplacingFileTest, UncommittedReplacementLeavesTheTargetAndNoTemporaryFile) {
  for (auto inject : {+[] {}, +NoUnnamedFiles}) {
    inject();
    {
      TFileStream source(Path("src"), fmOpenRead | fmShareDenyWrite);
      TReplacingFile target(Path("dst"), source);
      CopyFileBytes(source, 0, target, 1000);
    }
    Sys() = RealSysCalls();
    EXPECT_EQ(fixture::ReadFile(Path("dst")), kOldTarget);
    EXPECT_EQ(Files(), (std::vector<std::string>{"dst", "src"}));
  }
}

// Without the in-place fallback, a folder that takes no new file fails
// the output with the folder's reason, before a byte of the target is
// touched; a target that is its own source never falls back.
TEST_F(ReplacingFileTest, WithoutTheInPlaceFallbackAFolderThatTakesNoNewFileFails) {
  struct Row {
    const char* target;
    TReplaceOptions options;
  };
  for (const Row& row : {Row{"dst", {.allow_in_place = false}},
                         Row{"src", {.allow_in_place = true, .may_replace_source = true}}}) {
    SCOPED_TRACE(row.target);
    FolderNotWritable();
    std::error_code code;
    try {
      TFileStream source(Path("src"), fmOpenRead | fmShareDenyWrite);
      TReplacingFile target(Path(row.target), source, row.options);
      ADD_FAILURE() << "made";
    } catch (const EFCreateError& e) {
      code = e.Code();
    }
    Sys() = RealSysCalls();
    EXPECT_EQ(code, SystemError(EACCES));
    EXPECT_EQ(fixture::ReadFile(Path("dst")), kOldTarget);
    EXPECT_TRUE(fixture::ReadFile(Path("src")) == source_bytes);
    EXPECT_EQ(Files(), (std::vector<std::string>{"dst", "src"}));
  }
}

// A file may replace its own source when asked to: the source stays
// readable through its open stream (and locked by it) until the commit.
TEST_F(ReplacingFileTest, ATargetThatIsTheSourceIsReplacedOnlyWhenAllowed) {
  TFileStream source(Path("src"), fmOpenRead | fmShareDenyWrite);
  EXPECT_THROW(TReplacingFile(Path("src"), source), EFCreateError);
  TReplacingFile target(Path("src"), source, {.may_replace_source = true});
  CopyFileBytes(source, kOffset, target, kLength);
  std::string start(16, '\0');
  source.Seek(0, TSeekOrigin::soBeginning);
  source.ReadBuffer(start.data(), start.size());
  EXPECT_EQ(start, source_bytes.substr(0, 16));
  EXPECT_TRUE(fixture::ReadFile(Path("src")) == source_bytes);
  target.Commit();
  EXPECT_TRUE(fixture::ReadFile(Path("src")) == source_bytes.substr(kOffset, kLength));
  EXPECT_EQ(Files(), (std::vector<std::string>{"dst", "src"}));
}

// A file made of several: each source limits what others (and a group
// that is not every source's) get, and none of them may be the target.
TEST_F(ReplacingFileTest, EverySourceLimitsTheNewFilesAccess) {
  struct Row {
    const char* name;
    bool target_exists;
    mode_t target_mode, more_mode, expected;
    bool more_of_another_group = false;  // needs root
  };
  const Row rows[] = {
      {"new file, a private second source", false, 0, 0600, 0600},
      {"replaced file, a second source others can't read", true, 0664, 0640, 0660},
      {"new file, sources all readable", false, 0, 0644, 0644},
      // Its group could read that source only as others: no more here.
      {"new file, a second source of another group", false, 0, 0640, 0600, true},
  };
  fixture::WriteFile(Path("more"), "more");
  const mode_t old_mask = umask(022);
  for (const Row& row : rows) {
    if (row.more_of_another_group && geteuid() != 0) continue;
    unlink(Path("dst").c_str());
    if (row.target_exists) {
      fixture::WriteFile(Path("dst"), kOldTarget);
      chmod(Path("dst").c_str(), row.target_mode);
    }
    chmod(Path("src").c_str(), row.more_of_another_group ? 0640 : 0644);
    chmod(Path("more").c_str(), row.more_mode);
    ASSERT_EQ(chown(Path("more").c_str(), static_cast<uid_t>(-1),
                    row.more_of_another_group ? getegid() + 1 : getegid()), 0);
    {
      TFileStream source(Path("src"), fmOpenRead | fmShareDenyWrite);
      TFileStream more(Path("more"), fmOpenRead | fmShareDenyNone);
      TReplaceOptions options;
      options.more_sources = {&more};
      TReplacingFile target(Path("dst"), source, options);
      CopyFileBytes(source, 0, target, 10);
      target.Commit();
    }
    struct stat st;
    ASSERT_EQ(stat(Path("dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, row.expected) << row.name;
  }
  umask(old_mask);

  TFileStream source(Path("src"), fmOpenRead | fmShareDenyWrite);
  TFileStream more(Path("more"), fmOpenRead | fmShareDenyNone);
  TReplaceOptions options;
  options.more_sources = {&more};
  try {
    TReplacingFile target(Path("more"), source, options);
    ADD_FAILURE() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Code(), make_error_code(TFileErrc::IsTheSource));
  }
  EXPECT_EQ(fixture::ReadFile(Path("more")), "more");
}

// A byte of every write changed on its way to the file.
void FlippedByteInEachWrite() {
  NoSplice();
  Sys().write = [](int fd, const void* bytes, size_t n) {
    std::string changed(static_cast<const char*>(bytes), n);
    changed[n / 2] = static_cast<char>(changed[n / 2] ^ 0x10);
    return RealSysCalls().write(fd, changed.data(), n);
  };
}

// The inspected copy shows its caller every byte of the range, in order,
// however the kernel copies it, and reads back what the target got, from
// where the copy began (after bytes written before it), changed bytes and
// all; a write that fails still fails the copy.
TEST_F(ReplacingFileTest, AnInspectedCopySeesTheBytesItCopiesAndWhatItWrote) {
  const std::string source_bytes = fixture::ReadFile(Path("src"));
  const std::string range = source_bytes.substr(kOffset, kLength);
  const std::string head = "head";
  for (auto inject : {+[] {}, +NoSplice, +ShortReads, +TargetFullHalfWay, +FlippedByteInEachWrite}) {
    injected = {};
    inject();
    std::string seen, read_back;
    bool failed = false;
    {
      TFileStream source(Path("src"), fmOpenRead | fmShareDenyWrite);
      TReplacingFile target(Path("dst"), source);
      try {
        WriteFileBytes(target, head.data(), head.size());
        CopyFileBytesInspected(
            source, kOffset, target, kLength,
            [&](const std::uint8_t* data, std::size_t size) { seen.append(reinterpret_cast<const char*>(data), size); },
            [&](const std::uint8_t* data, std::size_t size) {
              read_back.append(reinterpret_cast<const char*>(data), size);
            });
        target.Commit();
      } catch (const EWriteError&) {
        failed = true;
      }
    }
    Sys() = RealSysCalls();
    EXPECT_EQ(failed, inject == +TargetFullHalfWay);
    if (failed) continue;
    const std::string written = fixture::ReadFile(Path("dst"));
    EXPECT_TRUE(seen == range) << seen.size();
    EXPECT_TRUE(read_back == written.substr(head.size())) << read_back.size();
    EXPECT_EQ(written == head + range, inject != +FlippedByteInEachWrite);
  }
}

TEST_F(ReplacingFileTest, ASourceThatEndsEarlyIsAReadErrorEitherWay) {
  for (auto inject : {+[] {}, +NoSplice}) {
    inject();
    TFileStream source(Path("src"), fmOpenRead | fmShareDenyWrite);
    TReplacingFile target(Path("dst"), source);
    try {
      CopyFileBytes(source, (3 << 20) - 10, target, 11);
      ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Code(), make_error_code(TFileErrc::EndOfFile));
    }
  }
}

// A process of another run that holds a lock on path until it goes.
class TLockHolder {
 public:
  TLockHolder(const std::string& path, int operation) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      close(release[1]);
      const int fd = open(path.c_str(), O_RDONLY);
      const char locked = fd >= 0 && flock(fd, operation) == 0 ? 'y' : 'n';
      if (write(ready[1], &locked, 1) != 1) _exit(1);
      char ignored;
      while (read(release[0], &ignored, 1) < 0 && errno == EINTR) {}
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char answer = 'n';
    locked_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
  }
  ~TLockHolder() {
    if (child_ <= 0) return;
    close(release_);
    waitpid(child_, nullptr, 0);
  }
  TLockHolder(const TLockHolder&) = delete;
  TLockHolder& operator=(const TLockHolder&) = delete;

  bool Locked() const { return locked_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

// What a gone or live run, another program or another user left in a
// shared folder, under a temporary's name or beside it.
enum class TLeft { File, LiveRunsFile, Link, Fifo, OthersFile };

struct TStaleRow {
  const char* name;
  const char* entry;
  TLeft left;
  bool removed;
};

const TStaleRow kStaleRows[] = {
    {"AGoneRunsTemporary", ".selvik-0123456789.tmp", TLeft::File, true},
    {"AGoneKorvanRunsTemporary", ".korvan-abcdefghij.tmp", TLeft::File, true},
    {"ALiveRunsTemporary", ".selvik-0123456789.tmp", TLeft::LiveRunsFile, false},
    {"ALinkWithOurName", ".selvik-0123456789.tmp", TLeft::Link, false},
    {"AFifoWithOurName", ".selvik-0123456789.tmp", TLeft::Fifo, false},
    {"AFileNotNamedAsOurs", ".selvik-notours.tmp", TLeft::File, false},
    {"AnotherUsersTemporary", ".selvik-0123456789.tmp", TLeft::OthersFile, false},
};

// The two ways a program makes a temporary: an output that replaces its
// target, and an intermediate file a library fills.
void MakeReplacingOutput(const std::string& folder) {
  fixture::WriteFile(folder + "/src", "source");
  TFileStream source(folder + "/src", fmOpenRead | fmShareDenyWrite);
  TReplacingFile target(folder + "/out.dpg", source);
  CopyFileBytes(source, 0, target, 6);
  target.Commit();
}
void MakeIntermediateFile(const std::string& folder) {
  TTemporaryFile temporary(folder + "/out.dpg", folder + "/out.dpg");
}

void PrintTo(const TStaleRow& row, std::ostream* out) { *out << row.name; }

class StaleTemporaryTest : public testing::TempDirTest,
                           public ::testing::WithParamInterface<TStaleRow> {};

// A run killed on its way leaves its temporaries: the next one to make a
// temporary in that folder removes them, and nothing else, at once (a
// live run's lock says it is not gone, whatever its age).  In a sticky
// folder anyone may write to, such as /tmp.
TEST_P(StaleTemporaryTest, AGoneRunsTemporaryIsRemovedByTheNextRunAndNothingElse) {
  const TStaleRow& row = GetParam();
  if (row.left == TLeft::OthersFile && geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  for (auto make : {MakeReplacingOutput, MakeIntermediateFile}) {
    const std::string folder = Path("shared"), entry = folder + "/" + row.entry;
    const std::string victim = folder + "/victim";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    fixture::WriteFile(victim, "not a temporary");
    if (row.left == TLeft::Link) {
      ASSERT_EQ(symlink("victim", entry.c_str()), 0);
    } else if (row.left == TLeft::Fifo) {
      ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0);
    } else {
      fixture::WriteFile(entry, "left");
      ASSERT_EQ(chmod(entry.c_str(), 0600), 0);
    }
    if (row.left == TLeft::OthersFile) {
      ASSERT_EQ(chown(entry.c_str(), 65534, 65534), 0);
    }
    std::optional<TLockHolder> run;
    if (row.left == TLeft::LiveRunsFile) {
      ASSERT_TRUE(run.emplace(entry, LOCK_SH).Locked());
    }

    make(folder);
    struct stat st;
    EXPECT_EQ(lstat(entry.c_str(), &st) != 0, row.removed) << (make == MakeReplacingOutput);
    EXPECT_EQ(fixture::ReadFile(victim), "not a temporary");
    run.reset();
    std::filesystem::remove_all(folder);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, StaleTemporaryTest, ::testing::ValuesIn(kStaleRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Where locks are the process's rather than the open file's (NFS gives
// flock the rules of POSIX locks), one job's clean-up takes the lock of a
// temporary that another job of the same run holds: it still passes over it.
TEST_F(ReplacingFileTest, AnotherJobsTemporaryIsKeptWhereLocksAreTheProcesss) {
  NoUnnamedFiles();
  Sys().flock = [](int, int) { return 0; };
  TTemporaryFile stream(Path("one.dpg"), Path("one.dpg"));
  TFileStream source(Path("src"), fmOpenRead | fmShareDenyWrite);
  TReplacingFile output(Path("two.dpg"), source);
  { TTemporaryFile another(Path("three.dpg"), Path("three.dpg")); }
  EXPECT_EQ(Files().size(), 4u) << "dst, src and the two jobs' temporaries";
  EXPECT_TRUE(std::filesystem::exists(stream.Path()));
}

// A signal arriving half-way through a copy into a named temporary (or an
// unnamed one, for SIGKILL) ends the process as that signal does and leaves
// no temporary behind.
class SignalTest : public ReplacingFileTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalTest, EndsTheRunAndLeavesNoTemporary) {
  injected.signal_number = GetParam();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InitializeProcess();
    if (injected.signal_number != SIGKILL) NoUnnamedFiles();
    NoSplice();
    Sys().write = [](int fd, const void* bytes, size_t n) {
      ssize_t done = RealSysCalls().write(fd, bytes, n);
      raise(injected.signal_number);
      return done;
    };
    std::error_code code;
    CopyIntoTarget(code);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_EQ(fixture::ReadFile(Path("dst")), kOldTarget);
  EXPECT_EQ(Files(), (std::vector<std::string>{"dst", "src"}));
}

// Jobs that run side by side each hold a temporary: a fatal signal
// removes every one of them, whichever threads armed them.
TEST_F(ReplacingFileTest, ASignalRemovesTheTemporariesOfEveryThread) {
  constexpr int kThreads = 12;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InitializeProcess();
    NoUnnamedFiles();
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k)
      threads.emplace_back([&, k] {
        TFileStream source(Path("src"), fmShareDenyNone);
        TReplacingFile target(Path("out" + std::to_string(k)), source);
        ++made;
        for (;;) pause();
      });
    while (made < kThreads) std::this_thread::yield();
    raise(SIGTERM);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(Files(), (std::vector<std::string>{"dst", "src"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace dpg
