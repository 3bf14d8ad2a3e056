#include "ui_plain.h"

#include <algorithm>

namespace dpg::ui {

void TPlainWidgetSet::UpdateTimer(TTimer& timer) {
  if (std::find(timers_.begin(), timers_.end(), &timer) == timers_.end())
    timers_.push_back(&timer);
  OnTimerChanged(timer);
}

void TPlainWidgetSet::RemoveTimer(TTimer& timer) { std::erase(timers_, &timer); }

void TPlainWidgetSet::Terminate() {
  terminate_requested_ = true;
  OnTerminateRequested();
}

TTimer* TPlainWidgetSet::NextDueTimer() const {
  auto running = std::find_if(timers_.begin(), timers_.end(),
                              [](const TTimer* timer) { return timer->Enabled(); });
  return running == timers_.end() ? nullptr : *running;
}

void TPlainWidgetSet::Post(std::function<void()> task) {
  {
    std::lock_guard lock(*posted_mutex_);
    posted_tasks_.push_back(std::move(task));
  }
  task_posted_->notify_one();
}

void TPlainWidgetSet::WorkStarted() { ++work_outstanding_; }

void TPlainWidgetSet::WorkEnded() { --work_outstanding_; }

void TPlainWidgetSet::WaitForPostedTask() {
  std::unique_lock lock(*posted_mutex_);
  task_posted_->wait(lock, [this] { return !posted_tasks_.empty(); });
}

// Runs the tasks posted so far; false when there were none.
bool TPlainWidgetSet::RunPostedTasks() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(*posted_mutex_);
    tasks.swap(posted_tasks_);
  }
  for (auto& task : tasks) task();
  return !tasks.empty();
}

void TPlainWidgetSet::RunTasksWhile(const std::function<bool()>& keep_going) {
  while (keep_going()) {
    if (RunPostedTasks()) continue;
    if (work_outstanding_ == 0) return;
    WaitForPostedTask();
  }
}

// The wait of a timer's interval is left out: with only posted tasks
// besides, waiting changes nothing but the run time.  Outstanding work is
// waited for, since it will post a task.
void TPlainWidgetSet::RunLoop() {
  OnWindowShown();
  while (!terminate_requested_) {
    if (RunPostedTasks()) continue;
    if (work_outstanding_ > 0) {
      WaitForPostedTask();
      continue;
    }
    TTimer* timer = NextDueTimer();
    if (timer == nullptr) break;
    timer->Tick();
  }
  {
    std::lock_guard lock(*posted_mutex_);
    posted_tasks_.clear();  // dropped, as for any widget set
  }
  work_outstanding_ = 0;  // its reports were among them
  OnLoopEnded(terminate_requested_);
}

}  // namespace dpg::ui
