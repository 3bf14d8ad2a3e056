/*
 * Runs the program's Main inside the test process against a scripted widget set, which takes the
 * place of the window, the memo and the Open dialog and records what happens to them. A test
 * writes its files, queues any dialog answers, calls RunBrelund and then reads the exit code, the
 * memo text and the list of events. The widget set belongs to the fixture, so a test that loops
 * starts each case with a fresh one. Expected reports mostly come from MakeDPGReport, which leaves
 * these tests to check where a report goes rather than its wording.
 */
#include <gtest/gtest.h>

#include "_dpg_const.h"
#include "brelund_MainWin.h"
#include "dpg_fixture.h"
#include "errors.h"
#include "test_support.h"
#include "ui_scripted.h"

namespace dpg::brelund {
namespace {

class BrelundRunTest : public testing::TempDirTest {
 protected:
  void RunBrelund(std::vector<std::string> args) {
    args.insert(args.begin(), "brelund");
    exit_code = ui::RunApplication(widget_set, args, Main);
  }
  ui::TScriptedWidgetSet widget_set;
  int exit_code = -1;
};

TEST_F(BrelundRunTest, ShowsTheReportOfTheFileNamedByTheFirstArgument) {
  fixture::WriteSampleFile(Path("clip.dpg"), {});
  RunBrelund({Path("clip.dpg"), "ignored"});
  EXPECT_TRUE(widget_set.dialogs.empty());
  EXPECT_EQ(widget_set.memo_text, MakeDPGReport(Path("clip.dpg")));
  EXPECT_EQ(widget_set.caption, "brelund.exe for DPG0/1/2");
  EXPECT_EQ(widget_set.window->Width, 340);
  EXPECT_EQ(widget_set.window->Height, 342);
  // The control's own Text stays at InfoMemo although the report is shown; what was shown is held
  // in memo_text.
  EXPECT_EQ(widget_set.memo->Text, "InfoMemo");
  // All is done before the window first shows; then it stays.
  EXPECT_EQ(widget_set.events.back(), "loop idle");
  EXPECT_EQ(widget_set.events[widget_set.events.size() - 2], "show");
  EXPECT_EQ(exit_code, 0);
}

#ifndef _WIN32
// Shown on a terminal, a name's control characters are escaped; elsewhere
// (a file, a pipe, a window) the report holds the name's exact bytes.
TEST_F(BrelundRunTest, TheNameIsEscapedOnlyOnATerminal) {
  const std::string name = "a\nb\x1b[2J.dpg";
  fixture::WriteSampleFile(Path(name), {});
  for (const bool terminal : {false, true}) {
    ui::TScriptedWidgetSet console;
    console.memo_on_terminal = terminal;
    ui::RunApplication(console, {"brelund", Path(name)}, Main);
    const std::string& report = console.memo_text;
    const std::string exact = MakeDPGReport(Path(name));
    // The name holds a lone line feed, so the first line is cut at CR LF, which ends it in both
    // forms. Sent as it is, ESC [2J would clear a terminal's screen.
    EXPECT_EQ(report.substr(0, report.find("\r\n")),
              terminal ? "DPGFilename=a\\nb\\x1b[2J.dpg" : "DPGFilename=" + name);
    EXPECT_EQ(report.substr(report.find("\r\n")), exact.substr(exact.find("\r\n")));  // the rest as it is
  }
}
#endif

TEST_F(BrelundRunTest, DialogOnlyWhenTheArgumentNamesNoFile) {
  fixture::WriteSampleFile(Path("clip.dpg"), {});
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> answer;
    std::size_t dialogs;
    std::string memo;
    bool terminated;
    int exit_code;  // a cancel is a failure only after a wrong name
    std::vector<std::string> not_found = {};  // said before the dialog
  };
  // Only the first argument is tried: with missing.dpg before a good file the dialog still opens.
  // A folder counts as not found, and a dialog answer that names no file ends the program with 1,
  // without a second dialog.
  const std::vector<Case> cases = {
      {{}, std::nullopt, 1, "InfoMemo", true, 0},
      {{dir_}, std::nullopt, 1, "InfoMemo", true, 1, {"not found " + dir_}},
      {{"missing.dpg", Path("clip.dpg")}, std::nullopt, 1, "InfoMemo", true, 1,
       {"not found missing.dpg"}},
      {{"missing.dpg"}, Path("clip.dpg"), 1, MakeDPGReport(Path("clip.dpg")), false, 0,
       {"not found missing.dpg"}},
      {{}, Path("typed-missing.dpg"), 1, "InfoMemo", true, 1},
      {{}, Path("clip.dpg"), 1, MakeDPGReport(Path("clip.dpg")), false, 0},
  };
  for (const auto& c : cases) {
    widget_set = {};
    widget_set.dialog_answers.push_back(c.answer);
    RunBrelund(c.args);
    EXPECT_EQ(widget_set.EventsStartingWith("not found"), c.not_found);
    // A fatal check, as the next lines read dialogs[0].
    ASSERT_EQ(widget_set.dialogs.size(), c.dialogs);
    EXPECT_EQ(widget_set.dialogs[0].Title, "");
    EXPECT_EQ(widget_set.dialogs[0].Filter, "nDs-mPeG VideoFile (*.dpg)|*.dpg");
    EXPECT_EQ(widget_set.memo_text, c.memo);
    EXPECT_EQ(!widget_set.EventsStartingWith("terminate").empty(), c.terminated);
    EXPECT_TRUE(widget_set.EventsStartingWith("message").empty());
    EXPECT_TRUE(widget_set.EventsStartingWith("error").empty());
    EXPECT_EQ(exit_code, c.exit_code);
  }
}

TEST_F(BrelundRunTest, ErrorsAreBoxedAndTheWindowStaysWithInfoMemo) {
  // Five frames at a rate of 0 make the play time a division by zero; the second file ends 4 bytes
  // after its magic.
  fixture::WriteFile(Path("zero.dpg"), fixture::HeaderBytes("DPG1", {5, 0, 0, 0, 0, 0, 0, 0, 3}));
  fixture::WriteFile(Path("short.dpg"), "DPG2....");
  for (auto [file, message] : std::vector<std::pair<std::string, std::string>>{
           {"zero.dpg", "Floating point division by zero."},
           {"short.dpg",
            "Cannot read file \"" + AbsolutePath(Path("short.dpg")) + "\". Unexpected end of file."}}) {
    widget_set = {};
    RunBrelund({Path(file)});
    EXPECT_EQ(widget_set.EventsStartingWith("error"),
              std::vector<std::string>{"error brelund.exe for DPG0/1/2|" + message});
    EXPECT_EQ(widget_set.memo_text, "InfoMemo");
    EXPECT_EQ(widget_set.caption, "brelund.exe for DPG0/1/2");
    EXPECT_EQ(widget_set.events.back(), "loop idle");
    EXPECT_EQ(exit_code, 1);
  }
}

TEST_F(BrelundRunTest, NoDPGFileIsShownInTheMemo) {
  fixture::WriteFile(Path("x.dpg"), "RIFF----");
  RunBrelund({Path("x.dpg")});
  EXPECT_EQ(widget_set.memo_text, "Error. no DPG file.");
  EXPECT_EQ(exit_code, 1);
}

}  // namespace
}  // namespace dpg::brelund
