// The widget set of Windows, in plain Win32.  An application window, never
// shown on the screen, holds the taskbar entry and the application title;
// the main form is a window it owns.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ui.h"

namespace dpg::ui {

// The converter window's view: the program's own (selvik's), made in the
// main window, where it takes the window's messages first.
class TWin32WindowView : public TConverterView {
 public:
  // A message of the main window; true with result set when the view took it.
  virtual bool HandleMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) = 0;
};

using TWin32ConverterViewMaker = std::function<std::unique_ptr<TWin32WindowView>(
    HWND main, const TFormDesign& design, const TConverterEvents& events)>;

class TWin32WidgetSet : public TWidgetSet {
 public:
  TWin32WidgetSet();
  ~TWin32WidgetSet() override;

  void CreateMainWindow(const TFormDesign& design) override;
  void CreateMemo(const TMemoDesign& design) override;
  void SetCaption(const std::string& caption) override;
  void SetClientHeight(int height) override;
  void SetMemoText(const std::string& text) override;
  void SetApplicationTitle(const std::string& title) override;
  std::optional<std::string> ExecuteOpenDialog(const TOpenDialogSettings& settings) override;
  void ShowMessage(const std::string& caption, const std::string& text) override;
  void ShowErrorBox(const std::string& caption, const std::string& text) override;
  void UpdateTimer(TTimer& timer) override;
  void RemoveTimer(TTimer& timer) override;
  void RunLoop() override;
  void Terminate() override;
  void Post(std::function<void()> task) override;
  // None unless the program gave the widget set its view.
  TConverterView* CreateConverterView(const TConverterEvents& events) override;
  void SetConverterViewMaker(TWin32ConverterViewMaker maker) { converter_maker_ = std::move(maker); }

  HWND MainWindow() const { return main_; }

 private:
  static LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  int Scaled(int pixels) const { return MulDiv(pixels, dpi_, 96); }
  void RunPostedTasks();
  void ShowBox(const std::string& caption, const std::string& text, UINT icon);

  int dpi_ = 96;
  HWND application_ = nullptr;
  HWND main_ = nullptr;
  HWND memo_ = nullptr;
  TFormDesign design_;
  TWin32ConverterViewMaker converter_maker_;
  std::unique_ptr<TWin32WindowView> converter_;
  HFONT memo_font_ = nullptr;
  bool caption_bar_only_ = false;
  int client_width_ = 0;
  std::map<UINT_PTR, TTimer*> timers_;
  UINT_PTR next_timer_id_ = 1;
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
};

// An open-file dialog's filter from "description|pattern|...": NUL between
// the parts, two at the end.
std::wstring DialogFilter(const std::string& filter);

// The system's open-file dialog with filter ("description|pattern|...";
// empty: every file) and flags (OFN_...): names holds the name shown at
// first, and takes the answer (with OFN_ALLOWMULTISELECT a folder and its
// names); false when the user cancels.  title and extension: none when
// empty.
bool RunOpenFileDialog(HWND owner, const std::string& filter, std::wstring& names, DWORD flags,
                       const std::wstring& title = {}, const std::wstring& extension = {});

// The command line's arguments, split as the programs have always split it.
std::vector<std::string> SplitCommandLine(std::wstring_view line);

}  // namespace dpg::ui
