// selvik's window through the scripted widget set: the dialog, the steps
// in the caption bar, and the closing message or error box.
#include <gtest/gtest.h>

#include "dpg_fixture.h"
#include "selvik_MainWin.h"
#include "test_support.h"
#include "ui_scripted.h"

namespace dpg::selvik {
namespace {

using fixture::ReadFile;

// Drives selvik's Main through a scripted widget set, which answers its dialogs and records
// captions, messages and errors as text events for the tests to compare. Each test writes its own
// input into the temporary folder, as SetUp only builds the DPG1 bytes in memory.
class SelvikRunTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    file_ = fixture::WrongFrameCountDPG1(ReadFile(DPG_TEST_DATA "/clip.mp2"), ReadFile(DPG_TEST_DATA "/clip.m1v"));
  }

  int Run(std::vector<std::string> args) {
    // The program name goes in front as argument zero, so Run({}) means a start without a file.
    args.insert(args.begin(), "selvik");
    return ui::RunApplication(widget_set_, args, Main);
  }

  ui::TScriptedWidgetSet widget_set_;
  std::string file_;
};

TEST_F(SelvikRunTest, RepairsTheChosenFileAndNamesTheOutput) {
  fixture::WriteFile(Path("clip.dpg"), file_);
  // With no file argument the path can only come from this answer, so it must be set before Run.
  widget_set_.dialog_answers = {Path("clip.dpg")};
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(widget_set_.dialogs.size(), 1u);
  EXPECT_EQ(widget_set_.window->BorderStyle, ui::TBorderStyle::bsToolWindow);
  // The list is compared in order: one check comes before the two block writes and another after
  // them, then the title returns.
  EXPECT_EQ(widget_set_.EventsStartingWith("caption"),
            (std::vector<std::string>{"caption selvik for DPG0-4", "caption Check.",
                                      "caption Audio WriteData.",
                                      "caption Movie WriteData.", "caption Check.",
                                      "caption selvik for DPG0-4"}));
  EXPECT_EQ(widget_set_.EventsStartingWith("message"),
            std::vector<std::string>{"message selvik for DPG0-4|frame count: 254 -> 24\nWrote " +
                                     Path("clip.fixed.dpg") + " (12289 bytes)."});
  // 40 header bytes and 2016 of audio leave 10233 for the video; DPG1 has no GOP list.
  EXPECT_EQ(ReadFile(Path("clip.fixed.dpg")).size(), 12289u);
}

TEST_F(SelvikRunTest, ShowsTheErrorInABox) {
  // Keeps the 40-byte DPG1 header and puts zeros where the audio should start, hence byte 40 in
  // the message.
  fixture::WriteFile(Path("clip.dpg"), file_.substr(0, 40) + std::string(3000, '\0'));
  EXPECT_EQ(Run({Path("clip.dpg")}), 1);
  const auto errors = widget_set_.EventsStartingWith("error");
  // Must stop the test on failure, since errors[0] is read next.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("no MPEG audio stream starts at byte 40"), std::string::npos) << errors[0];
  // The input alone remains: a failed run leaves no output behind.
  EXPECT_EQ(Files(), std::vector<std::string>{"clip.dpg"});
}

// Any other file is a video to convert: one that is none fails in a box,
// and a build without the encoder says that it does not encode.
TEST_F(SelvikRunTest, AFileThatIsNoDPGFileIsConverted) {
  fixture::WriteFile(Path("notes.mp4"), "shopping list\n");
  EXPECT_EQ(Run({Path("notes.mp4")}), 1);
  const auto errors = widget_set_.EventsStartingWith("error");
  ASSERT_EQ(errors.size(), 1u);
  const std::string expected = EncoderAvailable()
                                   ? "notes.mp4"
                                   : "this build does not encode videos; use --mux with MPEG streams";
  EXPECT_NE(errors[0].find(expected), std::string::npos) << errors[0];
  EXPECT_EQ(Files(), std::vector<std::string>{"notes.mp4"});
}

TEST_F(SelvikRunTest, ACancelledDialogEndsQuietly) {
  // No dialog answer is scripted here, and the run still returns 0.
  EXPECT_EQ(Run({}), 0);
  EXPECT_TRUE(widget_set_.EventsStartingWith("message").empty());
  EXPECT_TRUE(widget_set_.EventsStartingWith("error").empty());
}

}  // namespace
}  // namespace dpg::selvik
