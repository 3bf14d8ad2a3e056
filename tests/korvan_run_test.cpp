/*
 * Runs korvan's Main against a scripted widget set in a temporary folder, then checks what the
 * user would have seen and which files are left. A test writes a sample file or a bare header to
 * input, queues dialog answers where it needs them, and calls RunKorvan, which keeps the exit
 * code. The widget set records captions, dialogs, errors and loop states as one list of text
 * events, so the order of two steps is checked by comparing their positions in it. Tests with
 * several cases start each on a fresh widget set, so that nothing recorded for one counts for the
 * next.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "_dpg_const.h"
#include "dpg_fixture.h"
#include "errors.h"
#include "korvan_MainWin.h"
#include "test_support.h"
#include "ui_scripted.h"

namespace dpg::korvan {
namespace {

using fixture::ReadFile;

// Captions of a run that succeeds, in the order they are set. Tests compare the whole list, so a
// missing, repeated or swapped step fails.
const std::vector<std::string> kSuccessCaptions = {
    "caption tesmal.exe for DPG0/1/2", "caption Audio ReadData.", "caption Audio WriteData.",
    "caption Movie ReadData.", "caption Movie WriteData."};

class KorvanRunTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // A default name: a test may replace it before WriteInput, as the one whose input is clip.m1v
    // does.
    input = Path("clip.dpg");
  }

  void WriteInput(const fixture::TSampleLayout& layout) { fixture::WriteSampleFile(input, layout); }

  void RunKorvan(std::vector<std::string> args) {
    // The program's name comes first, as on a real command line, so a test passes just the
    // arguments that follow it.
    args.insert(args.begin(), "korvan");
    exit_code = ui::RunApplication(widget_set, args, Main);
  }

  // Finds the first event equal to the whole text, not to a prefix. One that was not recorded
  // gives events.size(), a position after the last event.
  std::size_t IndexOf(const std::string& event) const {
    auto& events = widget_set.events;
    return static_cast<std::size_t>(std::find(events.begin(), events.end(), event) -
                                    events.begin());
  }

  ui::TScriptedWidgetSet widget_set;
  std::string input;
  // Neither 0 nor 1, the codes the tests expect, so a value left from before the run cannot pass
  // for a result.
  int exit_code = -1;
};

TEST_F(KorvanRunTest, SplitsTheFileNamedByTheFirstArgument) {
  fixture::TSampleLayout layout;
  WriteInput(layout);
  RunKorvan({input, "ignored-second-argument"});

  EXPECT_EQ(widget_set.EventsStartingWith("caption"), kSuccessCaptions);
  EXPECT_TRUE(widget_set.dialogs.empty());
  EXPECT_EQ(widget_set.client_height, 0);
  EXPECT_EQ(widget_set.window->ClientWidth, 184);
  EXPECT_EQ(widget_set.window->BorderStyle, ui::TBorderStyle::bsToolWindow);
  // The caption is set while hidden; the first tick comes once it shows.
  EXPECT_LT(IndexOf("caption tesmal.exe for DPG0/1/2"), IndexOf("show"));
  EXPECT_LT(IndexOf("show"), IndexOf("timer off"));
  EXPECT_EQ(widget_set.events.back(), "loop ended");
  EXPECT_EQ(exit_code, 0);
  // Audio and movie blocks are made from different letters, so outputs that were swapped would not
  // match.
  EXPECT_EQ(ReadFile(Path("clip.mp2")), fixture::BlockBytes('a', layout.audio_size));
  EXPECT_EQ(ReadFile(Path("clip.m1v")), fixture::BlockBytes('m', layout.movie_size));
  // The whole folder is compared, so a leftover or additional file fails too.
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.dpg", "clip.m1v", "clip.mp2"}));
}

TEST_F(KorvanRunTest, ChannelCountGivesWavAndGopListGoesNowhere) {
  fixture::TSampleLayout layout;
  layout.version = 2;
  // The default layout's audio ends up in clip.mp2; with two channels the same bytes must go to
  // clip.wav instead.
  layout.sound_channels = 2;
  WriteInput(layout);
  RunKorvan({input});
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.dpg", "clip.m1v", "clip.wav"}));
  EXPECT_EQ(ReadFile(Path("clip.wav")), fixture::BlockBytes('a', layout.audio_size));
}

TEST_F(KorvanRunTest, WithoutAUsableArgumentTheDialogAsksAndCancelEnds) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> not_found;  // said before the dialog
    int exit_code;  // a cancel is a failure only after a wrong name
  };
  const std::vector<Case> cases = {
      {{}, {}, 0},
      {{dir_}, {"not found " + dir_}, 1},
      {{"missing.dpg"}, {"not found missing.dpg"}, 1},
  };
  for (const auto& c : cases) {
    // The fresh widget set has no dialog answer queued, which makes the dialog end as cancelled.
    widget_set = {};
    RunKorvan(c.args);
    EXPECT_EQ(widget_set.EventsStartingWith("not found"), c.not_found);
    // An ASSERT, because dialogs[0] is read below and must exist.
    ASSERT_EQ(widget_set.dialogs.size(), 1u);
    if (!c.not_found.empty()) {
      EXPECT_LT(IndexOf(c.not_found[0]), IndexOf("dialog " + widget_set.dialogs[0].Title));
    }
    EXPECT_EQ(widget_set.dialogs[0].Title, "変換するDPGファイルを指定して下さい。");
    EXPECT_EQ(widget_set.dialogs[0].Filter, "nDs-mPeG VideoFile (*.dpg)|*.dpg");
    EXPECT_EQ(widget_set.dialogs[0].DefaultExt, "dpg");
    EXPECT_LT(IndexOf("timer off"), IndexOf("dialog " + widget_set.dialogs[0].Title));
    EXPECT_TRUE(widget_set.EventsStartingWith("message").empty());
    EXPECT_TRUE(widget_set.EventsStartingWith("error").empty());
    EXPECT_EQ(widget_set.events.back(), "loop ended");
    EXPECT_EQ(exit_code, c.exit_code);
    EXPECT_EQ(Files(), std::vector<std::string>{});
  }
}

TEST_F(KorvanRunTest, AFileChosenAfterAWrongNameIsSplit) {
  WriteInput({});
  widget_set.dialog_answers.push_back(input);
  RunKorvan({Path("typo.dpg")});
  EXPECT_EQ(widget_set.EventsStartingWith("not found"),
            std::vector<std::string>{"not found " + Path("typo.dpg")});
  // The wrong name alone would end in 1 after a cancel; a successful choice brings the code back
  // to 0.
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.dpg", "clip.m1v", "clip.mp2"}));
}

TEST_F(KorvanRunTest, DialogChoiceIsSplit) {
  WriteInput({});
  widget_set.dialog_answers.push_back(input);
  RunKorvan({});
  EXPECT_EQ(widget_set.EventsStartingWith("caption"), kSuccessCaptions);
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.dpg", "clip.m1v", "clip.mp2"}));
}

// A name from the dialog gets no "not found" event: it goes on to the open, whose error is shown.
// Unlike a cancel, this leaves the loop idle with no terminate event.
TEST_F(KorvanRunTest, MissingFileFromTheDialogShowsTheOpenErrorAndTheWindowStays) {
  widget_set.dialog_answers.push_back(Path("typed.dpg"));
  RunKorvan({});
  EXPECT_EQ(widget_set.EventsStartingWith("error"),
            std::vector<std::string>{
                "error tesmal.exe for DPG0/1/2|" +
                ErrorBoxText("Cannot open file \"" + AbsolutePath(Path("typed.dpg")) + "\". " +
                             ErrorText(SystemError(testing::kNoSuchFileError)))});
  EXPECT_TRUE(widget_set.EventsStartingWith("terminate").empty());
  EXPECT_EQ(widget_set.events.back(), "loop idle");
  EXPECT_EQ(exit_code, 1);
}

TEST_F(KorvanRunTest, UnsupportedVersionShowsTheMessageThenEnds) {
  // 64 bytes in all, longer than the 48 of a DPG2 header, so it is the version that is refused and
  // not the length.
  fixture::WriteFile(input, "DPG3" + std::string(60, '\0'));
  RunKorvan({input});
  EXPECT_EQ(widget_set.EventsStartingWith("message"),
            std::vector<std::string>{"message tesmal.exe for DPG0/1/2|対応していないバージョンです。"});
  EXPECT_GT(IndexOf("terminate"), IndexOf(widget_set.EventsStartingWith("message")[0]));
  EXPECT_EQ(exit_code, 1);
  EXPECT_EQ(Files(), std::vector<std::string>{"clip.dpg"});
}

TEST_F(KorvanRunTest, BlockErrorsAreCaptionedWithTheStepOnShow) {
  struct Case {
    const char* name;
    std::string header;
    // The caption still showing when the step failed, which tells how far the run had come.
    std::string caption;
    std::vector<std::string> files;
  };
  // A DPG0 header here is 4 bytes of magic and eight 4-byte fields, 36 bytes, the last four fields
  // being audio offset and length, then movie offset and length. Audio at 36 with length 100 thus
  // starts at the file's end. Where the audio is to succeed it is 4 bytes at offset 0, the magic
  // itself, so clip.mp2 is already there when the movie fails. A negative length fails before the
  // caption of its own read is set, so the previous caption remains.
  const std::vector<Case> cases = {
      {"short header", "DPG1" + std::string(10, '\0'), "tesmal.exe for DPG0/1/2", {"clip.dpg"}},
      {"audio past the end", fixture::HeaderBytes("DPG0", {1, 256, 1, 0, 36, 100, 36, 0}),
       "Audio ReadData.", {"clip.dpg"}},
      {"movie past the end", fixture::HeaderBytes("DPG0", {1, 256, 1, 0, 0, 4, 36, 100}),
       "Movie ReadData.", {"clip.dpg", "clip.mp2"}},
      {"audio length negative", fixture::HeaderBytes("DPG0", {1, 256, 1, 0, 0, -1, 0, 4}),
       "tesmal.exe for DPG0/1/2", {"clip.dpg"}},
      {"movie length negative", fixture::HeaderBytes("DPG0", {1, 256, 1, 0, 0, 4, 0, -1}),
       "Audio WriteData.", {"clip.dpg", "clip.mp2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is made anew, or clip.mp2 from one case would show up in the file list of the
    // next.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    fixture::WriteFile(input, c.header);
    widget_set = {};
    RunKorvan({input});
    // The bar ends the caption in the event; the error text after it is left open.
    auto errors = widget_set.EventsStartingWith("error " + c.caption + "|");
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(widget_set.caption, c.caption);
    EXPECT_TRUE(widget_set.EventsStartingWith("terminate").empty());
    EXPECT_EQ(Files(), c.files);
    EXPECT_EQ(exit_code, 1);
  }
}

TEST_F(KorvanRunTest, InputNamedLikeItsOutputSurvives) {
  input = Path("clip.m1v");
  WriteInput({});
  const std::string before = ReadFile(input);
  RunKorvan({input});
  // The movie output would have the input's own name. The run has to fail before that file is
  // touched, yet after the audio was written, so clip.mp2 remains.
  EXPECT_EQ(widget_set.EventsStartingWith("error Movie WriteData.|").size(), 1u);
  EXPECT_EQ(ReadFile(input), before);
  EXPECT_EQ(Files(), (std::vector<std::string>{"clip.m1v", "clip.mp2"}));
}

}  // namespace
}  // namespace dpg::korvan
