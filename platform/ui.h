// The user-interface layer: an application object, one main form with its
// components, and the widget set that realises them (console, Qt, or the
// scripted double of the tests).  Program code talks only to the classes
// here and never knows which widget set runs.
//
// The names come from the programs' original design as Windows programs,
// kept so that the forms read as that design describes them:
//   TApplication  the process's application object: its title (what the
//                 taskbar shows), its error box, and the event loop.
//   TForm         a window; each program has one, its main form ("Main"),
//                 whose stored design (TFormDesign) sizes it.
//   Timer1        korvan's one-shot timer: the split starts on its first
//                 tick, that is, once the window shows, not while it is
//                 still being created.
//   fm* modes     the file-open modes of file_stream.h: fmOpenRead opens a
//                 file with no sharing, fmShareDenyWrite lets others read it.
//   "... .exe"    the captions "tesmal.exe for DPG0/1/2" and "brelund.exe
//                 for DPG0/1/2" are the windows' titles of that design and
//                 are shown as they are on every system.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui_converter.h"

namespace dpg::ui {

enum class TBorderStyle { bsSizeable, bsToolWindow };

// The stored design of a main form.  Sizes are pixels at 96 pixels per inch;
// widget sets size the window by its client size, since the frame is the
// window system's.
struct TFormDesign {
  std::string Caption;
  TBorderStyle BorderStyle = TBorderStyle::bsSizeable;
  bool BorderIcons = true;  // system menu, minimise and maximise buttons
  int ClientWidth = 0;
  int ClientHeight = 0;
  int Width = 0;  // outer size, frame included
  int Height = 0;
};

struct TMemoDesign {
  std::string Text;
  bool WordWrap = true;
  bool ReadOnly = false;
  bool VerticalScrollBar = true;
  bool HorizontalScrollBar = false;
  std::string FontName;
  int FontHeight = 0;  // character height in pixels
};

struct TOpenDialogSettings {
  std::string Title;       // empty: the system's default title
  std::string Filter;      // "description|pattern|description|pattern..."
  std::string DefaultExt;  // added, after a full stop, to a name without one
};

class TTimer;

// What a widget set must offer.  Texts are in the system's encoding.
class TWidgetSet {
 public:
  virtual ~TWidgetSet() = default;

  virtual void CreateMainWindow(const TFormDesign& design) = 0;
  virtual void CreateMemo(const TMemoDesign& design) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetClientHeight(int height) = 0;
  virtual void SetMemoText(const std::string& text) = 0;
  // Whether the memo's text goes to a terminal, where control characters
  // act (move the cursor, end a line) instead of showing.
  virtual bool MemoOnTerminal() const { return false; }
  virtual void SetApplicationTitle(const std::string& title) = 0;

  // Modal dialogs and boxes; each returns once the user has closed it.
  virtual std::optional<std::string> ExecuteOpenDialog(const TOpenDialogSettings& settings) = 0;
  virtual void ShowMessage(const std::string& caption, const std::string& text) = 0;
  virtual void ShowErrorBox(const std::string& caption, const std::string& text) = 0;
  // Says that the file the command line names is not there, before the
  // open-file dialog asks for another.  A window system's dialog is answer
  // enough; the console, which may have no one to ask, says it in words.
  virtual void ShowFileNotFound(const std::string& path) { (void)path; }

  // How far the work that the caption names has come; widget sets that
  // have nothing to show it with ignore it.
  virtual void ShowProgress(std::uint64_t done, std::uint64_t total) {
    (void)done;
    (void)total;
  }

  // The converter window's parts in the main window, owned by the widget
  // set; none where it has no such window (the console).
  virtual TConverterView* CreateConverterView(const TConverterEvents& events) {
    (void)events;
    return nullptr;
  }
  // Runs task on the event loop's thread, soon; may be called from any
  // thread.  A task posted once the loop has ended is dropped.
  virtual void Post(std::function<void()> task) = 0;
  // Work on other threads that will post tasks (a conversion, a probe)
  // starts and, on the loop's thread, ends: a loop that ends once nothing
  // more can happen (the console's, the tests') waits for it instead.
  virtual void WorkStarted() {}
  virtual void WorkEnded() {}

  // Starts or stops the timer's ticks to follow its Enabled and Interval.
  virtual void UpdateTimer(TTimer& timer) = 0;
  virtual void RemoveTimer(TTimer& timer) = 0;

  // Shows the main window, then delivers events until a terminate request
  // is taken or the main window is closed.
  virtual void RunLoop() = 0;
  // A request: returns at once; the loop ends when it next looks.
  virtual void Terminate() = 0;
};

class TForm;

class TApplication {
 public:
  TApplication(TWidgetSet& widget_set, std::vector<std::string> args);
  ~TApplication();

  // Creates the main form: its design is loaded, reference is set, then its
  // FormCreate runs while the window is still hidden.
  template <class TFormClass>
  void CreateForm(TFormClass*& reference) {
    auto form = std::make_unique<TFormClass>(*this);
    reference = form.get();
    AdoptMainForm(std::move(form));
    Dispatch([&] { reference->FormCreate(); });
  }

  void Run();
  void Terminate();

  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title);

  // A plain message box captioned with the title.
  void ShowMessage(const std::string& text);
  void ShowFileNotFound(const std::string& path) { widget_set_.ShowFileNotFound(path); }

  // How far the step in the caption has come.
  void ShowProgress(std::uint64_t done, std::uint64_t total) {
    widget_set_.ShowProgress(done, total);
  }

  // Runs an event handler; an error that leaves it is shown in the error
  // box, captioned with the title, and the program goes on.
  void Dispatch(const std::function<void()>& handler);
  void HandleException(std::exception_ptr error);

  const std::vector<std::string>& Args() const { return args_; }
  TWidgetSet& WidgetSet() { return widget_set_; }

  // The process's exit status: 1 once an error was shown or a program
  // reported a failure, else 0.
  int ExitCode = 0;

 private:
  void AdoptMainForm(std::unique_ptr<TForm> form);

  TWidgetSet& widget_set_;
  std::vector<std::string> args_;
  std::string title_;
  std::unique_ptr<TForm> main_form_;
};

// The converter window's events, each run through application's Dispatch:
// whichever view reports them, a failure is shown once, in the error box,
// and the window stays (a close request that fails keeps it open).
TConverterEvents DispatchedEvents(TApplication& application, const TConverterEvents& events);

class TForm {
 public:
  TForm(TApplication& application, const TFormDesign& design);
  virtual ~TForm() = default;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  virtual void FormCreate() {}

  TApplication& Application() { return application_; }
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  void SetClientHeight(int height);
  // Sets the application's title, then the caption to the title read back:
  // the window and the taskbar entry show the same text.
  void SetTitleText(const std::string& text);

 private:
  TApplication& application_;
  std::string caption_;
};

class TTimer {
 public:
  TTimer(TForm& owner, int interval, bool enabled, std::function<void()> on_timer);
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  int Interval() const { return interval_; }

  // Called by the widget set on each tick.
  void Tick();

 private:
  TApplication& application_;
  int interval_;
  bool enabled_;
  std::function<void()> on_timer_;
};

class TOpenDialog {
 public:
  TOpenDialog(TForm& owner, TOpenDialogSettings settings);

  // True, with FileName set to the full path of the chosen or typed name,
  // when the user confirms; the name is not tested for existence.
  bool Execute();

  std::string FileName;

 private:
  TWidgetSet& widget_set_;
  TOpenDialogSettings settings_;
};

// The file a program that works on one file takes: the first argument when
// it names a file, else the one chosen in dialog (not tested again).  Empty
// when none was chosen, and the program is to end: with exit status 1 when
// the name given named no file, which the user is told first.
std::string FileToWorkOn(TApplication& application, TOpenDialog& dialog);

class TMemo {
 public:
  TMemo(TForm& owner, const TMemoDesign& design);

  void SetText(const std::string& text);
  // Whether its text goes to a terminal (see TWidgetSet).
  bool OnTerminal() const { return widget_set_.MemoOnTerminal(); }

 private:
  TWidgetSet& widget_set_;
};

// Runs a program whose main form is TMainForm on widget_set: the
// application, the main form (main_form points to it meanwhile), then the
// loop.  Returns the exit status.
template <class TMainForm>
int RunApplication(TWidgetSet& widget_set, std::vector<std::string> args,
                   TMainForm*& main_form) {
  int exit_code;
  {
    TApplication application(widget_set, std::move(args));
    application.CreateForm(main_form);
    application.Run();
    exit_code = application.ExitCode;
  }
  main_form = nullptr;
  return exit_code;
}

}  // namespace dpg::ui
