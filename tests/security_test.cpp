// korvan in a shared folder (sticky and world-writable, as /tmp is), where
// another user plants things under the names of its outputs, and watches.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "dpg_fixture.h"
#include "test_support.h"

namespace dpg {
namespace {

using fixture::ReadFile;

struct TUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The named system user, made when missing.
TUser EnsureUser(const std::string& name) {
  if (getpwnam(name.c_str()) == nullptr &&
      std::system(("useradd --system --no-create-home --shell /usr/sbin/nologin " + name +
                   " >/dev/null 2>&1")
                      .c_str()) != 0)
    return {};
  const passwd* entry = getpwnam(name.c_str());
  return entry != nullptr ? TUser{entry->pw_uid, entry->pw_gid} : TUser{};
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
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "acting as two users needs root";
    victim = EnsureUser("dpgtest-victim");
    other = EnsureUser("dpgtest-other");
    ASSERT_NE(victim.uid, 0u) << "could not make the test users";
    ASSERT_NE(other.uid, 0u);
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
    return testing::RunProgram(KORVAN_BINARY, {input}, options);
  }

  std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TUser victim, other;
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
        TPlantRow{"Fifo",
                  [](const TFolders&, const std::string& out) { return mkfifo(out.c_str(), 0666); },
                  false, 1, "Not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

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
