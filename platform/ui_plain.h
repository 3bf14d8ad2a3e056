// The event loop shared by the widget sets that have no window system: the
// console and the scripted double of the tests.  Its event sources are the
// timers and the tasks posted by work on other threads; when no timer is
// left running and no work is outstanding, nothing more can happen and the
// loop ends as though the user had closed the window.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ui.h"

namespace dpg::ui {

class TPlainWidgetSet : public TWidgetSet {
 public:
  void UpdateTimer(TTimer& timer) override;
  void RemoveTimer(TTimer& timer) override;
  void RunLoop() override;
  void Terminate() override;
  void Post(std::function<void()> task) override;
  void WorkStarted() override;
  void WorkEnded() override;

 protected:
  virtual void OnWindowShown() {}
  virtual void OnTimerChanged(const TTimer&) {}
  virtual void OnTerminateRequested() {}
  // reason: true when a terminate request ended the loop, false when idle.
  virtual void OnLoopEnded(bool terminated) { (void)terminated; }
  // What a modal dialog's own loop does: runs the tasks posted meanwhile,
  // while keep_going() and work is outstanding that will post more.
  void RunTasksWhile(const std::function<bool()>& keep_going);

 private:
  TTimer* NextDueTimer() const;
  bool RunPostedTasks();
  void WaitForPostedTask();

  std::vector<TTimer*> timers_;
  bool terminate_requested_ = false;
  // Behind a pointer, so that a widget set can still be assigned afresh.
  std::unique_ptr<std::mutex> posted_mutex_ = std::make_unique<std::mutex>();
  std::unique_ptr<std::condition_variable> task_posted_ = std::make_unique<std::condition_variable>();
  std::deque<std::function<void()>> posted_tasks_;
  int work_outstanding_ = 0;  // on the loop's thread only
};

}  // namespace dpg::ui
