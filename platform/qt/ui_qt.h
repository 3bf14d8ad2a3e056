// The widget set for a desktop: Qt 6 Widgets on X11 or Wayland.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "ui.h"

class QApplication;
class QPlainTextEdit;
class QTimer;
class QWidget;

namespace dpg::ui {

class TQtMainWindow;

class TQtWidgetSet : public TWidgetSet {
 public:
  // Creates the QApplication unless one exists already (as in tests).
  TQtWidgetSet(int& argc, char** argv);
  ~TQtWidgetSet() override;

  void CreateMainWindow(const TFormDesign& design) override;
  void CreateMemo(const TMemoDesign& design) override;
  void SetCaption(const std::string& caption) override;
  void SetClientHeight(int height) override;
  void SetMemoText(const std::string& text) override;
  void SetApplicationTitle(const std::string&) override {}
  std::optional<std::string> ExecuteOpenDialog(const TOpenDialogSettings& settings) override;
  void ShowMessage(const std::string& caption, const std::string& text) override;
  void ShowErrorBox(const std::string& caption, const std::string& text) override;
  void UpdateTimer(TTimer& timer) override;
  void RemoveTimer(TTimer& timer) override;
  void RunLoop() override;
  void Terminate() override;
  void Post(std::function<void()> task) override;
  // The converter's parts fill the main window, which is made sizeable.
  TConverterView* CreateConverterView(const TConverterEvents& events) override;

  QWidget* MainWindow() const;
  QPlainTextEdit* Memo() const { return memo_; }

 private:
  std::unique_ptr<QApplication> owned_application_;
  std::unique_ptr<TQtMainWindow> window_;
  QPlainTextEdit* memo_ = nullptr;
  std::map<TTimer*, std::unique_ptr<QTimer>> timers_;
};

// The smallest client height that a window system shows; a caption-bar-only
// window asks for 0.
inline constexpr int kSmallestClientHeight = 1;

}  // namespace dpg::ui
