/*
 * Checks the wording of error boxes and the application's main loop without a real window system.
 * A scripted widget set records what happens as strings in events, and the tests compare those
 * strings, the exit code and what their handlers did. The form's two handlers can be swapped at
 * run time, so a test makes the form, installs its handlers and then calls Run, which returns once
 * the loop is idle or has ended.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "errors.h"
#include "test_support.h"
#include "ui_scripted.h"

namespace dpg::ui {
namespace {

TEST(ErrorBoxText, AddsAFullStopAfterCharactersThatSortAfterIt) {
  // The last byte is compared with '.', 0x2E: '-' is 0x2D and gets no stop, '/' is 0x2F and gets
  // one. Bytes count as unsigned, or 0x82 would be negative and sort before it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"No such file or directory", "No such file or directory."},
      {"Range check error.", "Range check error."},
      {"ends with -", "ends with -"},          // '-' sorts before '.'
      {"ends with )", "ends with )"},
      {"ends with /", "ends with /."},
      {"\xE3\x80\x82", "\xE3\x80\x82."},      // a byte above 0x7F counts as after
      {"", ""},
  };
  for (const auto& [message, shown] : cases) EXPECT_EQ(ErrorBoxText(message), shown);
}

// A form whose FormCreate and timer do what a test tells them.
class TTestForm : public TForm {
 public:
  // The timer starts disabled, and its lambda looks up on_timer at each tick, so a handler
  // assigned later is the one that runs.
  explicit TTestForm(TApplication& application)
      : TForm(application, TFormDesign{}), Timer1(*this, 1, false, [this] { on_timer(); }) {}
  void FormCreate() override { on_create(); }
  TTimer Timer1;
  std::function<void()> on_create = [] {};
  std::function<void()> on_timer = [] {};
};

class ApplicationTest : public ::testing::Test {
 protected:
  // Declared before the application that is built on it, so it is destroyed after it.
  TScriptedWidgetSet widget_set;
  TApplication application{widget_set, {"program"}};
  TTestForm* form = nullptr;
};

TEST_F(ApplicationTest, ErrorLeavingAHandlerIsShownWithTheTitleAndTheProgramGoesOn) {
  application.SetTitle("T");
  application.CreateForm(form);  // the default handlers do nothing
  form->on_timer = [&] {
    // Stopped before the throw, so the handler fails once and the list below holds a single error.
    form->Timer1.SetEnabled(false);
    throw EReadError("x", testing::kNoSuchFileError);
  };
  form->Timer1.SetEnabled(true);
  application.Run();
  EXPECT_EQ(widget_set.EventsStartingWith("error"),
            std::vector<std::string>{
                "error T|" + ErrorBoxText("Cannot read file \"" + AbsolutePath("x") + "\". " +
                                          ErrorText(SystemError(testing::kNoSuchFileError)))});
  EXPECT_EQ(widget_set.events.back(), "loop idle");
  EXPECT_EQ(application.ExitCode, 1);
}

TEST_F(ApplicationTest, TerminateIsARequestHonouredWhenTheLoopNextLooks) {
  int ticks = 0;
  auto terminate_in_create = [&](TTestForm& f) {
    f.on_create = [&] {
      application.Terminate();
      f.Timer1.SetEnabled(true);
    };
    f.on_timer = [&] { ++ticks; };
  };
  application.SetTitle("T");
  application.CreateForm(form);
  terminate_in_create(*form);
  // Called by hand, because the handler could be installed only after CreateForm had made the
  // form.
  form->FormCreate();
  application.Run();
  // The window still appears; the timer never ticks.
  auto& events = widget_set.events;
  // A missing "terminate" would be found at end() and fail this check too.
  EXPECT_LT(std::find(events.begin(), events.end(), "terminate"),
            std::find(events.begin(), events.end(), "show"));
  EXPECT_EQ(events.back(), "loop ended");
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(application.ExitCode, 0);
}

// A loop without a window system waits for work on other threads to post
// its last task, and ends once nothing more can happen.
TEST_F(ApplicationTest, TheLoopWaitsForOutstandingWorkThenEndsWhenIdle) {
  application.CreateForm(form);
  std::vector<std::string> ran;
  // Counted before the thread starts; otherwise the loop could find itself idle during the 50 ms
  // before the first post.
  widget_set.WorkStarted();
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    widget_set.Post([&] { ran.push_back("progress"); });
    widget_set.Post([&] {
      ran.push_back("finished");
      // Ended inside the last task, so the work stays outstanding until that task has run.
      widget_set.WorkEnded();
    });
  });
  application.Run();
  worker.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"progress", "finished"}));
  EXPECT_EQ(widget_set.events.back(), "loop idle");
}

}  // namespace
}  // namespace dpg::ui
