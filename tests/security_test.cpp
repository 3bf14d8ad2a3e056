// korvan in a shared folder (sticky and world-writable, as /tmp is), where
// another user plants things under the names of its outputs, and watches.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <thread>

#include "acl_bytes.h"
#include "dpg_fixture.h"
#include "test_support.h"

namespace dpg {
namespace {

using fixture::ReadFile;

struct TUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The test's users and group are named after the process that made them,
// dpgtest-PID-ROLE: test processes running side by side each have their
// own, and those of a process that is gone (killed by a timeout, say) are
// known as left over.
constexpr const char* kPrefix = "dpgtest-";

std::string AccountName(const char* role) {
  return kPrefix + std::to_string(getpid()) + "-" + role;
}

// Runs a user or group command; tries again while another one holds the
// account files' lock (exit status 1 or 10 of useradd, userdel, groupadd
// and groupdel: the password or group file could not be updated).
bool RunAccountCommand(const std::string& command) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    if (status == 0) return true;
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 1 && WEXITSTATUS(status) != 10)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The test accounts in an account file ("/etc/passwd", "/etc/group") whose
// process is gone.
std::vector<std::string> LeftOverAccounts(const char* file) {
  std::vector<std::string> names;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const std::string name = line.substr(0, line.find(':'));
    if (!name.starts_with(kPrefix)) continue;
    const long pid = std::atol(name.c_str() + std::strlen(kPrefix));
    if (pid <= 0 || pid == getpid() || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
      names.push_back(name);
  }
  return names;
}

void RemoveLeftOverAccounts() {
  for (const auto& name : LeftOverAccounts("/etc/passwd")) RunAccountCommand("userdel " + name);
  for (const auto& name : LeftOverAccounts("/etc/group")) RunAccountCommand("groupdel " + name);
}

// A new system user with a group of its own.
TUser MakeUser(const char* role) {
  const std::string name = AccountName(role);
  if (!RunAccountCommand("useradd --system --user-group --no-create-home "
                         "--shell /usr/sbin/nologin " + name))
    return {};
  const passwd* entry = getpwnam(name.c_str());
  return entry != nullptr ? TUser{entry->pw_uid, entry->pw_gid} : TUser{};
}

gid_t MakeGroup(const char* role) {
  const std::string name = AccountName(role);
  if (!RunAccountCommand("groupadd --system " + name)) return 0;
  const group* entry = getgrnam(name.c_str());
  return entry != nullptr ? entry->gr_gid : 0;
}

// Runs fn in a child process as user; returns what fn returned (0 for
// success, as the system calls do).
int RunAs(const TUser& user, const std::function<int()>& fn) {
  pid_t child = fork();
  if (child == 0) {
    if (setgid(user.gid) != 0 || setuid(user.uid) != 0) _exit(125);
    _exit(fn() == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

struct TFolders {
  std::string shared;     // sticky, world-writable
  std::string home;       // the victim's own, private
  std::string elsewhere;  // world-writable, not sticky
  std::string precious;   // the victim's file in home
};

class SharedFolderTest : public testing::TempDirTest {
 protected:
  // The users are made once for the suite and removed after it, with any
  // that an earlier run left.
  static void SetUpTestSuite() {
    if (geteuid() != 0) return;
    RemoveLeftOverAccounts();
    victim = MakeUser("victim");
    other = MakeUser("other");
    team = MakeGroup("team");
  }
  static void TearDownTestSuite() {
    if (geteuid() != 0) return;
    RunAccountCommand("userdel " + AccountName("victim"));
    RunAccountCommand("userdel " + AccountName("other"));
    RunAccountCommand("groupdel " + AccountName("team"));
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "acting as two users needs root";
    ASSERT_NE(victim.uid, 0u) << "could not make the test users";
    ASSERT_NE(other.uid, 0u);
    ASSERT_NE(team, 0u);
    TempDirTest::SetUp();
    chmod(dir_.c_str(), 0755);
    f = {Path("shared"), Path("home"), Path("elsewhere"), Path("home/precious")};
    MakeFolder(f.shared, 01777, 0);
    MakeFolder(f.home, 0700, victim.uid);
    MakeFolder(f.elsewhere, 0777, 0);
    MakeVictimsFile(f.precious, "precious", 0600);
    source = f.shared + "/clip.dpg";
    fixture::WriteSampleFile(source, layout);
    Own(source, 0600);
  }

  void MakeFolder(const std::string& path, mode_t mode, uid_t owner) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ASSERT_EQ(chown(path.c_str(), owner, owner == 0 ? 0 : victim.gid), 0);
  }
  void Own(const std::string& path, mode_t mode) {
    ASSERT_EQ(chown(path.c_str(), victim.uid, victim.gid), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  void MakeVictimsFile(const std::string& path, const std::string& bytes, mode_t mode) {
    fixture::WriteFile(path, bytes);
    Own(path, mode);
  }

  testing::TRunResult RunKorvanAsVictim(const std::string& input) {
    testing::TRunOptions options;
    options.uid = static_cast<int>(victim.uid);
    options.gid = static_cast<int>(victim.gid);
    options.groups = {team};
    return testing::RunProgram(KORVAN_BINARY, {input}, options);
  }

  std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static inline TUser victim, other;
  static inline gid_t team = 0;  // one of the victim's groups besides its own
  TFolders f;
  std::string source;
  fixture::TSampleLayout layout;
};

struct TPlantRow {
  const char* name;
  int (*plant)(const TFolders& f, const std::string& output);  // 0 when planted
  bool planted_by_root;  // a hard link to another's file needs root
  int exit_code;
  const char* error;  // a part of stderr, when the split fails
};

// Rows print as their names in test listings.
std::ostream& operator<<(std::ostream& out, const TPlantRow& row) { return out << row.name; }

// A file anyone may write.
int PlantFileForAll(const TFolders&, const std::string& output) {
  int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  const bool planted = fd >= 0 && fchmod(fd, 0666) == 0 && write(fd, "x", 1) == 1;
  if (fd >= 0) close(fd);
  return planted ? 0 : 1;
}

class PlantedOutputTest : public SharedFolderTest,
                          public ::testing::WithParamInterface<TPlantRow> {};

TEST_P(PlantedOutputTest, NothingOutsideTheFolderChanges) {
  const TPlantRow& row = GetParam();
  const std::string output = f.shared + "/clip.m1v";
  const int planted =
      row.planted_by_root ? row.plant(f, output) : RunAs(other, [&] { return row.plant(f, output); });
  ASSERT_EQ(planted, 0);

  auto result = RunKorvanAsVictim(source);
  EXPECT_EQ(result.exit_code, row.exit_code) << result.err;
  EXPECT_NE(result.err.find(row.error), std::string::npos) << result.err;
  EXPECT_EQ(ReadFile(f.precious), "precious");
  EXPECT_EQ(FilesIn(f.home), std::vector<std::string>{"precious"});
  EXPECT_TRUE(FilesIn(f.elsewhere).empty());
  for (const auto& name : FilesIn(f.shared)) EXPECT_FALSE(name.starts_with(".korvan-")) << name;
  if (row.exit_code == 0) {
    EXPECT_EQ(ReadFile(output), fixture::BlockBytes('m', layout.movie_size));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlantedOutputTest,
    ::testing::Values(
        TPlantRow{"LinkIntoAnotherFolder",
                  [](const TFolders& f, const std::string& out) {
                    return symlink((f.elsewhere + "/new.m1v").c_str(), out.c_str());
                  },
                  false, 1, "another user placed in a shared folder"},
        TPlantRow{"LinkToTheUsersOwnFile",
                  [](const TFolders& f, const std::string& out) {
                    return symlink(f.precious.c_str(), out.c_str());
                  },
                  false, 1, "another user placed in a shared folder"},
        TPlantRow{"DanglingLink",
                  [](const TFolders& f, const std::string& out) {
                    return symlink((f.home + "/new.m1v").c_str(), out.c_str());
                  },
                  false, 1, "another user placed in a shared folder"},
        TPlantRow{"HardLinkToTheUsersFile",
                  [](const TFolders& f, const std::string& out) {
                    return link(f.precious.c_str(), out.c_str());
                  },
                  true, 0, ""},
        TPlantRow{"AnotherUsersFile", PlantFileForAll, false, 1,
                  "another user's file in a shared folder"},
        // The folder's owner's (root's, in /tmp): the system would not let
        // the user rename over it either.
        TPlantRow{"TheFolderOwnersFile", PlantFileForAll, true, 1,
                  "another user's file in a shared folder"},
        TPlantRow{"Fifo",
                  [](const TFolders&, const std::string& out) { return mkfifo(out.c_str(), 0666); },
                  false, 1, "Not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another user's file in a shared folder is replaced where the system lets
// it be renamed over: by the folder's owner, and by root.
TEST_F(SharedFolderTest, AnotherUsersFileIsReplacedByTheFoldersOwnerAndByRoot) {
  const std::string own_shared = Path("own-shared");
  MakeFolder(own_shared, 01777, victim.uid);
  for (const std::string& folder : {own_shared, f.shared}) {
    const std::string input = folder + "/video.dpg", output = folder + "/video.m1v";
    fixture::WriteSampleFile(input, layout);
    Own(input, 0600);
    ASSERT_EQ(RunAs(other, [&] { return PlantFileForAll(f, output); }), 0);

    auto result = folder == own_shared ? RunKorvanAsVictim(input)
                                       : testing::RunProgram(KORVAN_BINARY, {input}, {});
    EXPECT_EQ(result.exit_code, 0) << folder << ": " << result.err;
    EXPECT_TRUE(ReadFile(output) == fixture::BlockBytes('m', layout.movie_size)) << folder;
  }
}

TEST_F(SharedFolderTest, TheUsersOwnLinkIsFollowed) {
  const std::string output = f.shared + "/clip.m1v";
  ASSERT_EQ(RunAs(victim, [&] { return symlink((f.home + "/video.m1v").c_str(), output.c_str()); }),
            0);
  auto result = RunKorvanAsVictim(source);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(ReadFile(f.home + "/video.m1v"), fixture::BlockBytes('m', layout.movie_size));
}

TEST_F(SharedFolderTest, OutputsOfAPrivateSourceArePrivate) {
  auto result = RunKorvanAsVictim(source);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  for (const char* name : {"/clip.mp2", "/clip.m1v"}) {
    struct stat st;
    ASSERT_EQ(stat((f.shared + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

// Whose group an output has, and what that group may do with it.
enum class TGroup { None, Victims, Others, Team };

struct TGroupRow {
  const char* name;
  TGroup input_group;
  mode_t input_mode;
  TGroup output_group;  // of an existing output; None: there is none
  mode_t output_mode;
  TGroup expected_group;
  mode_t expected_mode;
};

std::ostream& operator<<(std::ostream& out, const TGroupRow& row) { return out << row.name; }

class GroupFixture : public SharedFolderTest {
 protected:
  gid_t Gid(TGroup group) const {
    return group == TGroup::Victims ? victim.gid : group == TGroup::Others ? other.gid : team;
  }
  void SetGroup(const std::string& path, TGroup group, mode_t mode) {
    ASSERT_EQ(chown(path.c_str(), victim.uid, Gid(group)), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  // Runs korvan as the victim on an input of group and mode in the home
  // folder, with umask 022; returns the video output's path.
  std::string SplitInHome(TGroup group, mode_t mode) {
    const std::string input = f.home + "/clip.dpg";
    fixture::WriteSampleFile(input, layout);
    SetGroup(input, group, mode);
    const mode_t old_umask = umask(022);
    auto result = RunKorvanAsVictim(input);
    umask(old_umask);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return f.home + "/clip.m1v";
  }
};

class OutputGroupTest : public GroupFixture, public ::testing::WithParamInterface<TGroupRow> {};

TEST_P(OutputGroupTest, OnlyTheInputsGroupGetsTheGroupsAccess) {
  const TGroupRow& row = GetParam();
  const std::string output = f.home + "/clip.m1v";
  if (row.output_group != TGroup::None) {
    fixture::WriteFile(output, "old");
    SetGroup(output, row.output_group, row.output_mode);
  }
  ASSERT_EQ(SplitInHome(row.input_group, row.input_mode), output);
  struct stat st;
  ASSERT_EQ(stat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, Gid(row.expected_group));
  EXPECT_EQ(st.st_mode & 0777, row.expected_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OutputGroupTest,
    ::testing::Values(
        TGroupRow{"NewOutputOfAnotherGroupsInput", TGroup::Others, 0640, TGroup::None, 0,
                  TGroup::Victims, 0600},
        TGroupRow{"NewOutputOfTheUsersGroupsInput", TGroup::Victims, 0640, TGroup::None, 0,
                  TGroup::Victims, 0640},
        TGroupRow{"ReplacedOutputKeepsItsGroup", TGroup::Team, 0660, TGroup::Team, 0660,
                  TGroup::Team, 0660},
        TGroupRow{"ReplacedOutputOfAGroupThatCannotReadTheInput", TGroup::Victims, 0640,
                  TGroup::Team, 0660, TGroup::Team, 0600},
        TGroupRow{"ReplacedOutputOfAGroupTheUserIsNotIn", TGroup::Victims, 0640, TGroup::Others,
                  0640, TGroup::Victims, 0640},
        // A group that is not the input's gets what others get: no less.
        TGroupRow{"NewOutputOfAnotherGroupsReadableInput", TGroup::Others, 0644, TGroup::None, 0,
                  TGroup::Victims, 0644},
        TGroupRow{"ReplacedOutputOfAnotherGroupFromAPrivateInput", TGroup::Victims, 0600,
                  TGroup::Team, 0664, TGroup::Team, 0600},
        // Others get no more than the input gives them.
        TGroupRow{"ReplacedOutputReadableByAllFromAGroupInput", TGroup::Team, 0640, TGroup::Team,
                  0664, TGroup::Team, 0660}),
    [](const auto& info) { return std::string(info.param.name); });

// A replaced output with an ACL, whose owning group entry may read and
// write it and which gives the other user read access by name.
struct TAclRow {
  const char* name;
  TGroup input_group;
  mode_t input_mode;
  TGroup output_group;  // of the existing output
  TGroup expected_group;
  int group_entry, mask, other;  // what the output's ACL gives, as rwx
};

std::ostream& operator<<(std::ostream& out, const TAclRow& row) { return out << row.name; }

class OutputAclTest : public GroupFixture, public ::testing::WithParamInterface<TAclRow> {};

TEST_P(OutputAclTest, AnAclGivesNoMoreThanThePermissionsWould) {
  using namespace testing;
  const TAclRow& row = GetParam();
  const std::string output = f.home + "/clip.m1v";
  fixture::WriteFile(output, "old");
  SetGroup(output, row.output_group, 0664);
  if (!SetAccessAcl(output, AclBytes({{kAclUserObj, 6}, {kAclUser, 4, other.uid},
                                      {kAclGroupObj, 6}, {kAclMask, 6}, {kAclOther, 4}})))
    GTEST_SKIP() << "the file system keeps no ACLs: " << std::strerror(errno);

  ASSERT_EQ(SplitInHome(row.input_group, row.input_mode), output);
  struct stat st;
  ASSERT_EQ(stat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, Gid(row.expected_group));
  const std::string acl = AccessAcl(output);
  EXPECT_EQ(AclPermissions(acl, kAclUser), 4) << "the ACL is kept";
  EXPECT_EQ(AclPermissions(acl, kAclGroupObj), row.group_entry);
  EXPECT_EQ(AclPermissions(acl, kAclMask), row.mask);
  EXPECT_EQ(AclPermissions(acl, kAclOther), row.other);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OutputAclTest,
    ::testing::Values(
        TAclRow{"TheInputsGroup", TGroup::Team, 0640, TGroup::Team, TGroup::Team, 6, 6, 0},
        TAclRow{"AGroupThatCannotReadTheInput", TGroup::Victims, 0600, TGroup::Team, TGroup::Team,
                0, 0, 0},
        TAclRow{"AGroupThatCannotBeKept", TGroup::Team, 0644, TGroup::Others, TGroup::Victims, 4,
                4, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SharedFolderTest, AWatcherNeverReadsTheNewContents) {
  layout.movie_size = 8 << 20;  // long enough for the watcher to look often
  fixture::WriteSampleFile(source, layout);
  Own(source, 0600);
  MakeVictimsFile(f.shared + "/clip.mp2", "old", 0600);
  MakeVictimsFile(f.shared + "/clip.m1v", "old", 0600);

  int leaks[2];
  ASSERT_EQ(pipe(leaks), 0);
  pid_t watcher = fork();
  if (watcher == 0) {
    close(leaks[0]);
    if (setgid(other.gid) != 0 || setuid(other.uid) != 0) _exit(125);
    for (;;) {
      DIR* folder = opendir(f.shared.c_str());
      while (const dirent* entry = folder != nullptr ? readdir(folder) : nullptr) {
        int fd = open((f.shared + "/" + entry->d_name).c_str(), O_RDONLY | O_NONBLOCK);
        char byte;
        if (fd >= 0 && read(fd, &byte, 1) == 1 && write(leaks[1], entry->d_name, 1) != 1) _exit(1);
        if (fd >= 0) close(fd);
      }
      if (folder != nullptr) closedir(folder);
    }
  }
  close(leaks[1]);
  for (int run = 0; run < 20; ++run) {
    auto result = RunKorvanAsVictim(source);
    ASSERT_EQ(result.exit_code, 0) << result.err;
  }
  kill(watcher, SIGKILL);
  waitpid(watcher, nullptr, 0);
  char leaked;
  EXPECT_EQ(read(leaks[0], &leaked, 1), 0) << "the watcher read a file";
  close(leaks[0]);
}

TEST_F(SharedFolderTest, AWritableOutputInAFolderTheUserCannotWriteIsWrittenInPlace) {
  const std::string folder = Path("readonly");
  MakeFolder(folder, 0755, 0);
  const std::string input = folder + "/clip.dpg";
  fixture::WriteSampleFile(input, layout);
  Own(input, 0644);
  MakeVictimsFile(folder + "/clip.mp2", "old audio, longer than the block is", 0644);
  MakeVictimsFile(folder + "/clip.m1v", "old video", 0644);

  auto result = RunKorvanAsVictim(input);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(ReadFile(folder + "/clip.mp2"), fixture::BlockBytes('a', layout.audio_size));
  EXPECT_EQ(ReadFile(folder + "/clip.m1v"), fixture::BlockBytes('m', layout.movie_size));
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"clip.dpg", "clip.m1v", "clip.mp2"}));
}

}  // namespace
}  // namespace dpg
