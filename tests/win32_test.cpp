// What only Windows has: share modes, its paths and names, its command line.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "_dpg_const.h"
#include "dpg_fixture.h"
#include "errors.h"
#include "file_copy.h"
#include "file_stream.h"
#include "korvan_MainWin.h"
#include "output_file.h"
#include "paths.h"
#include "replacing_rows.h"
#include "syscalls.h"
#include "temp_name.h"
#include "temporary_file.h"
#include "text.h"
#include "test_support.h"
#include "ui_converter_win32.h"
#include "ui_win32.h"
#include "unicode.h"

namespace dpg {
namespace {

using win32::Widen;

// Another program's handle on a file, with the given access and sharing.
class THeldFile {
 public:
  // OPEN_EXISTING never makes the file. A refused open leaves INVALID_HANDLE_VALUE, which is not
  // null, so tests can also use this class to probe whether an open would succeed.
  THeldFile(const std::string& path, DWORD access, DWORD share)
      : handle_(CreateFileW(Widen(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~THeldFile() {
    if (IsOpen()) CloseHandle(handle_);
  }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// The report of a file with the given header.
std::string ReportOf(const std::string& magic, const std::vector<std::int32_t>& fields) {
  // MakeDPGReport takes a path, so the header has to pass through a real file, which is removed
  // once the report is in memory.
  const auto path = std::filesystem::temp_directory_path() / "dpg-locale-test.dpg";
  fixture::WriteFile(path.string(), fixture::HeaderBytes(magic, fields));
  std::string report = MakeDPGReport(path.string());
  std::filesystem::remove(path);
  return report;
}

class Win32Test : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fixture::TSampleLayout layout;
    source = Path("clip.dpg");
    fixture::WriteSampleFile(source, layout);
  }
  // The error class ExtractBlock raises, or "none".
  std::string Extract(const std::string& from, const std::string& to) {
    // An EFOpenError speaks for the source and an EFCreateError for the output. Another exception
    // passes through and fails the test.
    try {
      ExtractBlock([](const std::string&) {}, "Movie", from, to, 40, 100);
    } catch (const EFOpenError&) {
      return "EFOpenError";
    } catch (const EFCreateError&) {
      return "EFCreateError";
    }
    return "none";
  }
  std::string source;
};

TEST_F(Win32Test, AFileHeldOpenByAnotherProgramCannotBeOpened) {
  struct Case {
    const char* name;
    DWORD access, share;
    bool header_opens, block_source_opens;
  };
  // Windows checks sharing both ways: the new handle must allow the access already held, and the
  // old one must allow the access now asked for. So the writer that shares everything still keeps
  // the block source out, because that open denies writing, and a mere reader keeps out the
  // header, which is opened without sharing.
  const Case cases[] = {
      // The header is read without sharing; the blocks deny writing only.
      {"reader sharing reading", GENERIC_READ, FILE_SHARE_READ, false, true},
      {"writer sharing everything", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false, false},
      {"reader sharing nothing", GENERIC_READ, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THeldFile held(source, c.access, c.share);
    ASSERT_TRUE(held.IsOpen());
    TDPGHeader header{};
    std::int32_t size = 0;
    // Either outcome is checked against the row: an open that should have failed trips the
    // EXPECT_TRUE, a refusal that should not have come trips the EXPECT_FALSE.
    try {
      ReadDPGHeader(header, source, size);
      EXPECT_TRUE(c.header_opens);
    } catch (const EFOpenError& e) {
      EXPECT_FALSE(c.header_opens);
      EXPECT_EQ(e.Code(), SystemError(ERROR_SHARING_VIOLATION));
      EXPECT_NE(std::string(e.what()).find(ErrorText(e.Code())), std::string::npos);
    }
    EXPECT_EQ(Extract(source, Path("clip.m1v")), c.block_source_opens ? "none" : "EFOpenError");
  }
}

TEST_F(Win32Test, ASecondReaderIsLetInWhileTheBlockIsReadButNoWriter) {
  TFileStream block_source(source, fmOpenRead | fmShareDenyWrite);
  // Each probe is a temporary that closes at the end of its statement, so the next one meets
  // block_source alone.
  EXPECT_TRUE(THeldFile(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE).IsOpen());
  // The probe itself shares reading and writing, so its refusal comes from the stream's
  // fmShareDenyWrite.
  EXPECT_FALSE(THeldFile(source, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE).IsOpen());
}

TEST_F(Win32Test, AnOutputHeldByAnotherProgramIsRefusedUntouched) {
  fixture::WriteFile(Path("clip.m1v"), "in use");
  {
    // The holder shares reading but neither writing nor deletion, so the output can be neither
    // written nor replaced. The inner scope closes the handle before the bytes are read back.
    THeldFile held(Path("clip.m1v"), GENERIC_READ, FILE_SHARE_READ);
    EXPECT_EQ(Extract(source, Path("clip.m1v")), "EFCreateError");
  }
  EXPECT_EQ(fixture::ReadFile(Path("clip.m1v")), "in use");
  // The exact list also shows that the refused output left no temporary behind.
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.dpg", "clip.m1v"}));
}

TEST_F(Win32Test, PathsWithBackslashesSlashesAndDriveLetters) {
  const std::string windows_dir = AbsolutePath(dir_);
  ASSERT_EQ(windows_dir[1], ':') << windows_dir;
  std::string slashes = windows_dir;
  for (char& c : slashes)
    if (c == '\\') c = '/';
  for (const std::string& folder : {windows_dir, slashes}) {
    SCOPED_TRACE(folder);
    // With the second folder this gives a path that mixes both separators, such as C:/x\clip.dpg.
    const std::string input = folder + "\\clip.dpg";
    const std::string output = ChangeFileExt(input, ".m1v");
    EXPECT_EQ(Extract(input, output), "none");
    EXPECT_EQ(fixture::ReadFile(Path("clip.m1v")), fixture::BlockBytes('a', 100));
    // Removed so that the second pass cannot succeed on the output of the first.
    std::filesystem::remove(Path("clip.m1v"));
  }
}

TEST_F(Win32Test, AJapaneseFileName) {
  const std::string name = "動画 クリップ.dpg";
  // On Windows a path built from a narrow string is read in the ANSI code page, which may lack
  // these characters; Widen avoids that conversion.
  std::filesystem::copy_file(source, std::filesystem::path(Widen(Path(name))));
  EXPECT_TRUE(FileExists(Path(name)));
  EXPECT_EQ(Extract(Path(name), ChangeFileExt(Path(name), ".m1v")), "none");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(Widen(Path("動画 クリップ.m1v")))));
  EXPECT_NE(MakeDPGReport(Path(name)).find("DPGFilename=" + name + "\r\n"), std::string::npos);
}

TEST_F(Win32Test, AnOutputThatIsTheInputIsRefusedAsSuchAndTheInputSurvives) {
  const std::string bytes = fixture::ReadFile(source);
  std::string upper = source;
  // The last 8 characters are "clip.dpg". In capitals they name the same file, as Windows ignores
  // case by default.
  upper.replace(upper.size() - 8, 8, "CLIP.DPG");
  ASSERT_TRUE(CreateHardLinkW(Widen(Path("link.m1v")).c_str(), Widen(source).c_str(), nullptr));
  // The three names differ as text, so comparing paths would miss the capitals and the hard link;
  // the refusal has to go by the identity of the file.
  for (const std::string& same : {source, upper, Path("link.m1v")}) {
    SCOPED_TRACE(same);
    std::error_code code;
    try {
      // The source is opened first because the target is checked against the open stream. If
      // nothing is thrown, code stays empty and the comparison below fails.
      TFileStream block_source(source, fmOpenRead | fmShareDenyWrite);
      TReplacingFile target(same, block_source);
    } catch (const EFCreateError& e) {
      code = e.Code();
    }
    EXPECT_EQ(code, make_error_code(TFileErrc::IsTheSource));
    EXPECT_EQ(fixture::ReadFile(source), bytes);
  }
}

TEST_F(Win32Test, StaleTemporariesOfDeadRunsAreRemovedAndLiveOnesKept) {
  // Each name tests one condition of the clean-up. The first has ten characters after the prefix,
  // is old and is closed, so it goes. The second is too new, the third is in use, and the fourth,
  // with seven characters, does not have the form of a temporary name.
  const std::string stale = Path(".korvan-0123456789.tmp");
  const std::string fresh = Path(".korvan-abcdefghij.tmp");
  const std::string held = Path(".korvan-klmnopqrst.tmp");
  const std::string other = Path(".korvan-notours.tmp");
  for (const auto& name : {stale, fresh, held, other}) fixture::WriteFile(name, "x");
  const auto two_minutes_ago = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
  for (const auto& name : {stale, held, other})
    std::filesystem::last_write_time(name, two_minutes_ago);
  {
    // A live run holds its temporary open without sharing.
    THeldFile in_use(held, GENERIC_WRITE, 0);
    ASSERT_TRUE(in_use.IsOpen());
    // The clean-up is a side effect of making an output in the folder, so an ordinary extraction
    // is enough to start it.
    EXPECT_EQ(Extract(source, Path("clip.m1v")), "none");
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{".korvan-abcdefghij.tmp", ".korvan-klmnopqrst.tmp",
                                               ".korvan-notours.tmp", "clip.dpg", "clip.m1v"}));
}

TEST_F(Win32Test, AnEncoderTemporaryIsHiddenKeptFromTheCleanUpWhileItLivesAndThenRemoved) {
  std::string path;
  {
    // The inner scope sets the temporary's life: its destructor has to remove the file before the
    // last check.
    TTemporaryFile temporary(Path("clip.mp4"), Path("clip.dpg"));
    path = temporary.Path();
    // Holds only if the temporary lies directly in the test's folder, beside the output it is
    // meant for.
    EXPECT_EQ(path, Path(ExtractFileName(path)));
    EXPECT_TRUE(IsTempName(ExtractFileName(path))) << path;
    EXPECT_TRUE(GetFileAttributesW(Widen(path).c_str()) & FILE_ATTRIBUTE_HIDDEN);
    // However old it looks (a long encode), another run's clean-up of dead
    // runs' temporaries in the folder passes over it ...
    std::filesystem::last_write_time(Widen(path), std::filesystem::file_time_type::clock::now() -
                                                      std::chrono::minutes(10));
    EXPECT_EQ(Extract(source, Path("clip.m1v")), "none");
    // ... and the library that fills it and the join that reads it still
    // open it by its name.
    TOutputFile stream(path);
    stream.Write("MPEG", 4);
    // Closed before the reader opens, since a handle with write access would conflict with
    // fmShareDenyWrite.
    stream.Close();
    TFileStream reader(path, fmOpenRead | fmShareDenyWrite);
    char bytes[4] = {};
    EXPECT_EQ(reader.Read(bytes, 4), 4u);
    EXPECT_EQ(std::string(bytes, 4), "MPEG");
  }
  EXPECT_FALSE(std::filesystem::exists(Widen(path)));
}

// The Windows file layer with one of its calls replaced, as on POSIX: each
// row asserts the error, what the target holds, and that no temporary file
// is left.
using testing::kLength;
using testing::kOffset;
using testing::kOldTarget;
using testing::TFaultRow;
using testing::TTargetAfter;

// The replacement calls are lambdas without captures, so what they must remember from one call to
// the next is kept here. Win32FaultTest::SetUp resets it, or bytes counted in one row would carry
// over to the next.
struct TInjected {
  std::uint64_t written = 0;
  HANDLE temp = INVALID_HANDLE_VALUE;
} injected;

// Sets the error last and returns at once, so no other call can overwrite it before the caller
// asks for it.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

void ShortWrites() {
  // Each call succeeds but takes at most 1000 bytes, so the 2097159 bytes of kLength need at least
  // 2098 calls, and a copy that ignored done would lose data. The real table is called because
  // going through Sys() would call this lambda again.
  win32::Sys().WriteFile = [](HANDLE h, LPCVOID bytes, DWORD n, LPDWORD done, LPOVERLAPPED o) {
    return win32::RealSysCalls().WriteFile(h, bytes, std::min<DWORD>(n, 1000), done, o);
  };
}
void ShortReads() {
  // At most 4097 bytes come back per call, one more than 4096, so the reads do not stay on page
  // boundaries; the copy needs at least 512 of them.
  win32::Sys().ReadFile = [](HANDLE h, LPVOID bytes, DWORD n, LPDWORD done, LPOVERLAPPED o) {
    return win32::RealSysCalls().ReadFile(h, bytes, std::min<DWORD>(n, 4097), done, o);
  };
}
void DiskFullHalfWay() {
  win32::Sys().WriteFile = [](HANDLE h, LPCVOID bytes, DWORD n, LPDWORD done, LPOVERLAPPED o) {
    // Checked before the write, so the call that crosses the half still goes through whole. With
    // writes of 1 MiB, 1048576 is below kLength / 2 = 1048579, so a second one is let in and the
    // last 7 bytes meet the full disk.
    if (injected.written >= kLength / 2) return Fail(ERROR_DISK_FULL);
    BOOL result = win32::RealSysCalls().WriteFile(h, bytes, n, done, o);
    injected.written += *done;
    return result;
  };
}
void MoveFails() {
  // All bytes are written by then; just the last step, putting the temporary in the target's
  // place, is refused.
  win32::Sys().MoveFileExW = [](LPCWSTR, LPCWSTR, DWORD) { return Fail(ERROR_ACCESS_DENIED); };
}
void CloseReportsALateWriteError() {
  win32::Sys().CreateFileW = [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                DWORD disposition, DWORD flags, HANDLE model) {
    HANDLE h = win32::RealSysCalls().CreateFileW(name, access, share, sa, disposition, flags, model);
    // CREATE_NEW tells the temporary from the source and the target, which exist already. Its
    // handle is remembered for the close below.
    if (disposition == CREATE_NEW) injected.temp = h;
    return h;
  };
  win32::Sys().CloseHandle = [](HANDLE h) {
    // The handle is really closed before the failure is reported; left open, it could keep the
    // temporary from being removed.
    BOOL result = win32::RealSysCalls().CloseHandle(h);
    return h == injected.temp ? Fail(ERROR_WRITE_FAULT) : result;
  };
}
void FolderTakesNoNewFile() {
  win32::Sys().CreateFileW = [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                DWORD disposition, DWORD flags, HANDLE model) {
    // Opening files that exist still works, which leaves the way open for writing the target in
    // place.
    if (disposition == CREATE_NEW) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    return win32::RealSysCalls().CreateFileW(name, access, share, sa, disposition, flags, model);
  };
}
void FolderTakesNoNewFileAndDiskFull() {
  // The two replace different calls, CreateFileW and WriteFile, so neither undoes the other.
  FolderTakesNoNewFile();
  DiskFullHalfWay();
}

// Runs one row of the fault table on a fresh source and target. The call table is shared by the
// whole process, so a row's replacements must be taken out again before another test runs.
class Win32FaultTest : public testing::ReplacingTest,
                       public ::testing::WithParamInterface<TFaultRow> {
 protected:
  void SetUp() override {
    ReplacingTest::SetUp();
    injected = {};
  }
  void TearDown() override {
    // Repeated here for a test that ends early, before its own restore.
    win32::Sys() = win32::RealSysCalls();
    TempDirTest::TearDown();
  }
};

TEST_P(Win32FaultTest, ErrorTargetAndNoTemporaryLeft) {
  const TFaultRow& row = GetParam();
  // Installed before the streams are made, so that the creation of the temporary already goes
  // through the replaced calls.
  row.inject();
  std::string error = "none";
  std::error_code code;
  // Commit belongs inside the try, as a failed move shows up there. An exception of another class
  // is not caught and fails the row.
  try {
    TFileStream source(Path("src"), fmOpenRead | fmShareDenyWrite);
    TReplacingFile target(Path("dst"), source);
    CopyFileBytes(source, kOffset, target, kLength);
    target.Commit();
  } catch (const EWriteError& e) {
    error = "EWriteError";
    code = e.Code();
  }
  // Restored after both streams are gone, so their clean-up still ran under the fault, and before
  // the checks, so that these meet the real calls.
  win32::Sys() = win32::RealSysCalls();
  EXPECT_EQ(error, row.error);
  EXPECT_EQ(code, row.code);
  testing::ExpectTarget(fixture::ReadFile(Path("dst")), row.target_after, source_bytes);
  // The temporary is hidden while it is written, the output never is.
  EXPECT_EQ(GetFileAttributesW(Widen(Path("dst")).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(Files(), (std::vector<std::string>{"dst", "src"}));
}

// While a temporary can be made, a fault leaves the old target whole. Without one the target
// itself is overwritten, so a full disk leaves the start of the new bytes. The names become part
// of the test names and have to be unique.
INSTANTIATE_TEST_SUITE_P(
    Rows, Win32FaultTest,
    ::testing::Values(
        TFaultRow{"Clean", [] {}, "none", {}, TTargetAfter::New},
        TFaultRow{"ShortWrites", ShortWrites, "none", {}, TTargetAfter::New},
        TFaultRow{"ShortReads", ShortReads, "none", {}, TTargetAfter::New},
        TFaultRow{"DiskFullHalfWay", DiskFullHalfWay, "EWriteError", SystemError(ERROR_DISK_FULL),
                  TTargetAfter::Old},
        TFaultRow{"MoveFails", MoveFails, "EWriteError", SystemError(ERROR_ACCESS_DENIED), TTargetAfter::Old},
        TFaultRow{"CloseReportsALateWriteError", CloseReportsALateWriteError, "EWriteError",
                  SystemError(ERROR_WRITE_FAULT), TTargetAfter::Old},
        TFaultRow{"FolderTakesNoNewFileWritesInPlace", FolderTakesNoNewFile, "none", {},
                  TTargetAfter::New},
        TFaultRow{"FolderTakesNoNewFileAndDiskFull", FolderTakesNoNewFileAndDiskFull,
                  "EWriteError", SystemError(ERROR_DISK_FULL), TTargetAfter::PartWritten}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the in-place fallback a folder that takes no new file fails the
// output untouched; a target that is its own source never falls back.
TEST_F(Win32FaultTest, WithoutTheInPlaceFallbackAFolderThatTakesNoNewFileFails) {
  struct Row {
    const char* target;
    TReplaceOptions options;
  };
  // The second row allows writing in place and is refused all the same: overwriting the file that
  // is being read would destroy bytes not yet copied.
  for (const Row& row : {Row{"dst", {.allow_in_place = false}},
                         Row{"src", {.allow_in_place = true, .may_replace_source = true}}}) {
    SCOPED_TRACE(row.target);
    // Installed anew for each row, because the restore at the end of the loop takes it out.
    FolderTakesNoNewFile();
    std::error_code code;
    try {
      TFileStream source(Path("src"), fmOpenRead | fmShareDenyWrite);
      TReplacingFile target(Path(row.target), source, row.options);
      // Reached only when the constructor did not throw. The refusal has to come there, before a
      // byte is copied.
      ADD_FAILURE() << "made";
    } catch (const EFCreateError& e) {
      code = e.Code();
    }
    win32::Sys() = win32::RealSysCalls();
    EXPECT_EQ(code, SystemError(ERROR_ACCESS_DENIED));
    EXPECT_EQ(fixture::ReadFile(Path("dst")), testing::kOldTarget);
    // Compared inside EXPECT_TRUE, so a mismatch does not print 3 MiB.
    EXPECT_TRUE(fixture::ReadFile(Path("src")) == source_bytes);
    EXPECT_EQ(Files(), (std::vector<std::string>{"dst", "src"}));
  }
}

// A file replaces its own source when asked to, once the caller has
// closed the source's stream: the copy is made while it is open.
TEST_F(Win32FaultTest, ATargetThatIsTheSourceIsReplacedOnlyWhenAllowed) {
  // An optional, so that the stream can be closed in the middle of the test while target lives on.
  std::optional<TFileStream> source;
  source.emplace(Path("src"), fmOpenRead | fmShareDenyWrite);
  // With the default options the source is refused as a target. The stream stays usable and serves
  // the copy below.
  EXPECT_THROW(TReplacingFile(Path("src"), *source), EFCreateError);
  TReplacingFile target(Path("src"), *source, {.may_replace_source = true});
  CopyFileBytes(*source, kOffset, target, kLength);
  // Has to come between the copy, which reads from the stream, and Commit, which replaces the file
  // the stream holds open.
  source.reset();
  target.Commit();
  EXPECT_TRUE(fixture::ReadFile(Path("src")) == source_bytes.substr(kOffset, kLength));
  EXPECT_EQ(Files(), (std::vector<std::string>{"dst", "src"}));
}

// Run by ctest a second time under a German locale, which Wine takes from
// the environment, with the separator it should give.
TEST(UserLocale, TheDecimalSeparatorIsTheUsers) {
  const char* expected = std::getenv("DPG_EXPECTED_DECIMAL_SEPARATOR");
  if (expected == nullptr) GTEST_SKIP() << "run under a chosen locale only";
  InitializeLocale();
  EXPECT_EQ(DecimalSeparator(), expected);
  // The second field is the frame rate in 256ths: 24 * 256 = 6144 is reported as 24, the separator
  // and 0000.
  const std::string report = ReportOf("DPG1", {1500, 24 * 256, 32000, 0, 40, 0, 40, 0, 3});
  EXPECT_NE(report.find("FramePerSec=24" + std::string(expected) + "0000\r\n"), std::string::npos)
      << report;
  // The separator is state of the whole process; later tests in the same run expect the point.
  SetDecimalSeparator(".");
}

TEST(SplitCommandLine, SplitsAsTheProgramsAlwaysHave) {
  struct Case {
    std::wstring line;
    std::vector<std::string> args;
  };
  // Quotes only switch whether blanks separate, and are dropped; a backslash is an ordinary
  // character. In the fifth line the first backslash is kept, the quote opens, x and the second
  // backslash follow, and the last quote closes, which gives \x\. An unclosed quote runs to the
  // end of the line.
  const Case cases[] = {
      {L"korvan.exe clip.dpg second", {"korvan.exe", "clip.dpg", "second"}},
      {L"\"C:\\Program Files\\korvan.exe\" \"D:\\my videos\\clip.dpg\"",
       {"C:\\Program Files\\korvan.exe", "D:\\my videos\\clip.dpg"}},
      {L"korvan.exe \"\" clip.dpg", {"korvan.exe", "", "clip.dpg"}},  // FirstParam skips ""
      {L"korvan.exe a\"b c\"d\te", {"korvan.exe", "ab cd", "e"}},     // runs that touch
      {L"korvan.exe \\\"x\\\"", {"korvan.exe", "\\x\\"}},             // no escapes
      {L"korvan.exe \"unclosed quote", {"korvan.exe", "unclosed quote"}},
      {L"korvan.exe 動画.dpg", {"korvan.exe", "動画.dpg"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::SplitCommandLine(c.line), c.args);
}

TEST(SelectedFiles, OnePathOrAFolderAndTheNamesInIt) {
  using namespace std::string_literals;
  struct Case {
    std::wstring buffer;
    std::vector<std::wstring> paths;
  };
  // Each entry ends with a null and an empty entry ends the list. A single entry is a full path;
  // with more, the first is the folder and is joined to each name after it. The s suffix keeps the
  // inner nulls, at which a string made from a plain pointer would stop.
  const Case cases[] = {
      {L"C:\\videos\\a.mp4\0\0"s, {L"C:\\videos\\a.mp4"}},
      {L"C:\\videos\0a.mp4\0動画.mkv\0\0"s, {L"C:\\videos\\a.mp4", L"C:\\videos\\動画.mkv"}},
      {L"C:\\\0a.mp4\0b.mp4\0\0"s, {L"C:\\a.mp4", L"C:\\b.mp4"}},  // a root has its backslash
      {L"\0\0"s, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::SelectedFiles(c.buffer.c_str()), c.paths);
}

class IniSettingsTest : public testing::TempDirTest {
 protected:
  // Path joins the folder and the name with a slash, so the result is turned into backslashes
  // throughout.
  std::wstring IniPath(const std::string& name) {
    std::wstring path = Widen(Path(name));
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
  }
};

TEST_F(IniSettingsTest, ValuesComeBackExactlyAndARewriteReplacesTheSection) {
  const std::wstring path = IniPath("selvik.ini");
  // A file that does not exist yet reads as an empty section, not as an error.
  EXPECT_TRUE(ui::ReadIniSection(path, L"converter").empty());
  // An ini reader commonly trims blanks and strips a pair of quotes, and '=' and ';' have a
  // meaning in the format, so such values come back unchanged only if the writer and the reader
  // agree on how to protect them.
  const ui::TSettingValues first = {
      {"--output-folder", "C:\\ビデオ\\出力"},  // not in the ANSI code page
      {"--title", "  spaced  "},                // spaces at either end
      {"--note", "\"quoted\""},                 // quotes at either end
      {"--mono", ""},                           // an option not given
      {"--filter", "a=b;c"}};
  ui::WriteIniSection(path, L"converter", first);
  EXPECT_EQ(ui::ReadIniSection(path, L"converter"), first);
  // A single key that the first set lacks: were the section merged and not replaced, the five old
  // keys would still be read back.
  const ui::TSettingValues second = {{"--fps", "24"}};
  ui::WriteIniSection(path, L"converter", second);
  EXPECT_EQ(ui::ReadIniSection(path, L"converter"), second);
}

TEST_F(IniSettingsTest, AFileThatCannotBeMadeIsAnErrorNamingIt) {
  try {
    // The folder "missing" was never made, so the file cannot be created in it.
    ui::WriteIniSection(IniPath("missing\\selvik.ini"), L"converter", {{"--fps", "24"}});
    FAIL() << "no error";
  } catch (const EFCreateError& error) {
    EXPECT_NE(error.Message().find("selvik.ini"), std::string::npos) << error.Message();
  }
}

}  // namespace
}  // namespace dpg
