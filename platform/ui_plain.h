// The event loop shared by the widget sets that have no window system: the
// console and the scripted double of the tests.  Its only event source is
// the timers; when no timer is left running, nothing more can happen and the
// loop ends as though the user had closed the window.
#pragma once

#include <vector>

#include "ui.h"

namespace dpg::ui {

class TPlainWidgetSet : public TWidgetSet {
 public:
  void UpdateTimer(TTimer& timer) override;
  void RemoveTimer(TTimer& timer) override;
  void RunLoop() override;
  void Terminate() override;

 protected:
  virtual void OnWindowShown() {}
  virtual void OnTimerChanged(const TTimer&) {}
  virtual void OnTerminateRequested() {}
  // reason: true when a terminate request ended the loop, false when idle.
  virtual void OnLoopEnded(bool terminated) { (void)terminated; }

 private:
  TTimer* NextDueTimer() const;

  std::vector<TTimer*> timers_;
  bool terminate_requested_ = false;
};

}  // namespace dpg::ui
