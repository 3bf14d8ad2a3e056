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

// The wait of a timer's interval is left out: with no other event source,
// waiting changes nothing but the run time.
void TPlainWidgetSet::RunLoop() {
  OnWindowShown();
  while (!terminate_requested_) {
    TTimer* timer = NextDueTimer();
    if (timer == nullptr) break;
    timer->Tick();
  }
  OnLoopEnded(terminate_requested_);
}

}  // namespace dpg::ui
