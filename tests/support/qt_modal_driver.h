// Acts on the modal windows that a program opens under Qt, one action each,
// in order: dialogs and message boxes run their own loops, which a test
// reaches only through a timer.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

namespace dpg::testing {

class TModalDriver {
 public:
  using TAction = std::function<void(QWidget*)>;
  explicit TModalDriver(std::vector<TAction> actions) : actions_(std::move(actions)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(5);
  }
  std::size_t Done() const { return next_; }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == last_ || next_ == actions_.size()) return;
    last_ = modal;
    actions_[next_++](modal);
  }
  std::vector<TAction> actions_;
  std::size_t next_ = 0;
  QPointer<QWidget> last_;  // cleared when it goes: the next may take its address
  QTimer timer_;
};

}  // namespace dpg::testing
