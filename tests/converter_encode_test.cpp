// selvik's converter window converting videos, through the scripted widget
// set: a queue run to the end, a run stopped part-way, and the preview.
// The videos are made here with the ffmpeg program.
#include <gtest/gtest.h>

#include <memory>

#include "converter_form.h"
#include "dpg_check.h"
#include "dpg_fixture.h"
#include "test_support.h"
#include "ui_scripted.h"

namespace dpg::selvik {
namespace {

class ConverterEncodeTest : public testing::FfmpegTest {
 protected:
  // A test picture of size with a tone, seconds long.
  void MakeVideo(const std::string& name, int seconds, const std::string& size = "320x240") {
    const std::string length = std::to_string(seconds);
    const auto run = testing::RunProgram(
        ffmpeg_, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  "testsrc=s=" + size + ":r=25:d=" + length, "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=48000:d=" + length, "-c:v", "libx264", "-preset",
                  "ultrafast", "-c:a", "aac", Path(name)});
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }

  void Open(std::vector<std::string> names) {
    std::vector<std::string> args = {"selvik"};
    for (const std::string& name : names) args.push_back(Path(name));
    application_ = std::make_unique<ui::TApplication>(widget_set_, args);
    application_->CreateForm(form_);
  }
  void RunUntilIdle() { application_->Run(); }
  ui::TScriptedConverterView& View() { return *widget_set_.converter; }

  ui::TScriptedWidgetSet widget_set_;
  std::unique_ptr<ui::TApplication> application_;
  TConverterForm* form_ = nullptr;
};

TEST_F(ConverterEncodeTest, ConvertsTheQueueWithTheSettings) {
  MakeVideo("a.mp4", 2);
  MakeVideo("b.mkv", 2);
  fixture::WriteFile(Path("notes.mp4"), "shopping list\n");
  widget_set_.stored_settings = {{"--jobs", "2"}, {"--dpg", "4"}};
  Open({"a.mp4", "b.mkv", "notes.mp4"});
  View().events.ConvertClicked();  // the default button: Enter
  RunUntilIdle();

  ASSERT_EQ(View().rows.size(), 3u);
  for (const char* name : {"a", "b"}) {
    const ui::TQueueRow& row = View().rows[name[0] == 'a' ? 0 : 1];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.state, ui::TRowState::rsDone);
    EXPECT_TRUE(row.status.starts_with(std::string(name) + ".dpg, ")) << row.status;
    EXPECT_TRUE(row.status.ends_with(" kB, check passed")) << row.status;
    const TCheckResult check = CheckDPGFile(Path(std::string(name) + ".dpg"));
    EXPECT_FALSE(check.HasErrors());
    ASSERT_NE(check.version, nullptr);
    EXPECT_EQ(check.version->name, std::string("DPG4"));
  }
  EXPECT_EQ(View().rows[2].state, ui::TRowState::rsFailed);
  EXPECT_NE(View().rows[2].status.find("notes.mp4"), std::string::npos) << View().rows[2].status;
  EXPECT_EQ(View().summary, "2 converted, 1 failed.");
  EXPECT_FALSE(View().running);
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.dpg", "a.mp4", "b.dpg", "b.mkv", "notes.mp4"}));
  EXPECT_TRUE(widget_set_.EventsStartingWith("error").empty());
}

// Cancel, and closing the window with Yes to its question, stop the job
// that runs: its temporaries and output are gone, the output finished
// before it stays, and the next job never starts.
TEST_F(ConverterEncodeTest, AStoppedRunLeavesNothingHalfMade) {
  MakeVideo("short.mp4", 2);
  MakeVideo("long.mp4", 60);
  MakeVideo("after.mp4", 2);
  for (const bool by_closing : {false, true}) {
    SCOPED_TRACE(by_closing ? "closing" : "Cancel");
    widget_set_.stored_settings = {{"--jobs", "1"}};
    widget_set_.yes_no_answers = {true};
    Open({"short.mp4", "long.mp4", "after.mp4"});
    bool stopped = false;
    View().on_row_updated = [&](int, const ui::TQueueRow& row) {
      if (stopped || row.name != "long.mp4" || row.state != ui::TRowState::rsRunning || row.fraction <= 0) return;
      stopped = true;
      widget_set_.Post([&] {
        if (!by_closing)
          View().events.CancelClicked();
        else if (View().events.CloseRequested())
          widget_set_.Terminate();
      });
    };
    View().events.ConvertClicked();
    RunUntilIdle();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(Files(), (std::vector<std::string>{"after.mp4", "long.mp4", "short.dpg", "short.mp4"}));
    EXPECT_FALSE(CheckDPGFile(Path("short.dpg")).HasErrors());
    if (by_closing) {
      EXPECT_EQ(View().questions.size(), 1u);
    } else {
      EXPECT_TRUE(View().questions.empty());
      EXPECT_EQ(View().rows[0].state, ui::TRowState::rsDone);
      EXPECT_EQ(View().rows[1].state, ui::TRowState::rsWaiting);
      EXPECT_EQ(View().rows[1].status, "Cancelled");
      EXPECT_EQ(View().rows[2].status, "Waiting");
      EXPECT_EQ(View().summary, "Cancelled: 1 converted, 0 failed.");
      EXPECT_FALSE(View().running);
    }
    application_.reset();
    std::remove(Path("short.dpg").c_str());
  }
}

// A question keeps the loop going: the run may end while the close
// question is up, and another close (the taskbar's) may come meanwhile.
// That one asks nothing more; Yes then closes with no run left to stop.
TEST_F(ConverterEncodeTest, TheRunMayEndWhileTheCloseQuestionIsUp) {
  MakeVideo("short.mp4", 2);
  widget_set_.yes_no_answers = {true};
  Open({"short.mp4"});
  View().while_asked = [&] {
    EXPECT_FALSE(View().events.CloseRequested());
    widget_set_.RunDialogLoopWhile([&] { return View().running; });
  };
  bool closed = false;
  View().events.ConvertClicked();
  widget_set_.Post([&] {
    closed = View().events.CloseRequested();
    if (closed) widget_set_.Terminate();
  });
  RunUntilIdle();
  EXPECT_TRUE(closed);
  EXPECT_EQ(View().questions.size(), 1u);
  EXPECT_EQ(View().summary, "1 converted, 0 failed.");
  EXPECT_EQ(Files(), (std::vector<std::string>{"short.dpg", "short.mp4"}));
}

// The picture of the selected video as the screen will show it: a wide
// source fitted has black bars above and below, stretched none.
TEST_F(ConverterEncodeTest, PreviewShowsThePictureAsTheScreenWill) {
  MakeVideo("wide.mp4", 2, "640x160");
  widget_set_.stored_settings = {{"--dpg", "4"}};
  Open({"wide.mp4"});
  View().events.RowSelected(0);
  RunUntilIdle();
  ASSERT_TRUE(View().preview);
  EXPECT_TRUE(View().rows[0].details.starts_with("0:02  640x160  25 fps  ")) << View().rows[0].details;
  ASSERT_TRUE(View().preview->picture) << View().preview->text;
  const ui::TPreviewPicture& fitted = *View().preview->picture;
  ASSERT_EQ(fitted.rgb.size(), 256u * 192 * 3);
  auto pixel_sum = [](const ui::TPreviewPicture& picture, int y) {
    int sum = 0;
    for (int c = 0; c < 3; ++c) sum += picture.rgb[(static_cast<std::size_t>(y) * 256 + 128) * 3 + c];
    return sum;
  };
  EXPECT_LT(pixel_sum(fitted, 10), 30);    // a bar
  EXPECT_GT(pixel_sum(fitted, 96), 30);    // the picture (the test pattern's middle is not black)
  EXPECT_TRUE(View().preview->thumbnail);  // DPG4's
  EXPECT_EQ(View().preview->text, "0:00 of 0:02");

  View().events.SettingChanged("--aspect", "stretch");
  View().events.PreviewPositionChanged(0.5);
  RunUntilIdle();
  ASSERT_TRUE(View().preview->picture) << View().preview->text;
  EXPECT_GT(pixel_sum(*View().preview->picture, 10), 30);
  EXPECT_EQ(View().preview->text, "0:01 of 0:02");
}

}  // namespace
}  // namespace dpg::selvik
