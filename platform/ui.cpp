/*
 * Connects program code to whichever widget set runs, by passing form, dialog, memo and timer
 * calls on to the one TWidgetSet that the application refers to. Control comes back through
 * handlers, and Dispatch() is the gate for these: what a handler throws ends as an error box and
 * exit status 1, not as an exception inside the event loop. The title set through SetTitle()
 * captions those boxes, so it should be set before anything that can fail.
 */
#include "ui.h"

#include <new>

#include "errors.h"
#include "paths.h"

namespace dpg::ui {

TApplication::TApplication(TWidgetSet& widget_set, std::vector<std::string> args)
    : widget_set_(widget_set), args_(std::move(args)) {}

// Out of line, where TForm is complete.
TApplication::~TApplication() = default;

// The application owns the form from here on. main_form_ is the last member declared, so it is
// destroyed first, while the title and the widget set reference can still be used.
void TApplication::AdoptMainForm(std::unique_ptr<TForm> form) { main_form_ = std::move(form); }

void TApplication::Run() { widget_set_.RunLoop(); }

void TApplication::Terminate() { widget_set_.Terminate(); }

void TApplication::SetTitle(const std::string& title) {
  title_ = title;
  widget_set_.SetApplicationTitle(title);
}

void TApplication::ShowMessage(const std::string& text) { widget_set_.ShowMessage(title_, text); }

void TApplication::Dispatch(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    // The handler has already been unwound here, so what it did before it threw stays done.
    HandleException(std::current_exception());
  }
}

// Rethrows the stored error only to sort it by type. bad_alloc is itself a std::exception, so its
// clause must come first or its own message would never be used.
void TApplication::HandleException(std::exception_ptr error) {
  std::string message;
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    message = EOutOfMemory().Message();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown error";
  }
  ExitCode = 1;
  widget_set_.ShowErrorBox(title_, ErrorBoxText(message));
}

namespace {

template <class... Args>
std::function<void(Args...)> Dispatched(TApplication& application,
                                        const std::function<void(Args...)>& handler) {
  // An unset event stays unset, so a view that tests for a handler gets the same answer from the
  // wrapped copy.
  if (!handler) return nullptr;
  // The handler is copied but application is held by reference, so it must outlive the events. The
  // inner lambda may refer to args because Dispatch() runs it before returning.
  return [&application, handler](Args... args) { application.Dispatch([&] { handler(args...); }); };
}

}  // namespace

TConverterEvents DispatchedEvents(TApplication& application, const TConverterEvents& events) {
  // Starts with no events set: one added to TConverterEvents must be wrapped below too, or the
  // view never reports it.
  TConverterEvents dispatched;
  dispatched.FilesAdded = Dispatched(application, events.FilesAdded);
  dispatched.RowsRemoved = Dispatched(application, events.RowsRemoved);
  dispatched.RowMoved = Dispatched(application, events.RowMoved);
  dispatched.RowSelected = Dispatched(application, events.RowSelected);
  dispatched.RowActivated = Dispatched(application, events.RowActivated);
  dispatched.SettingChanged = Dispatched(application, events.SettingChanged);
  dispatched.PreviewPositionChanged = Dispatched(application, events.PreviewPositionChanged);
  dispatched.ConvertClicked = Dispatched(application, events.ConvertClicked);
  dispatched.CancelClicked = Dispatched(application, events.CancelClicked);
  if (events.CloseRequested)
    dispatched.CloseRequested = [&application, close = events.CloseRequested] {
      // Stays false when close() throws, since the assignment is then never reached.
      bool agreed = false;
      application.Dispatch([&] { agreed = close(); });
      return agreed;
    };
  return dispatched;
}

TForm::TForm(TApplication& application, const TFormDesign& design)
    : application_(application), caption_(design.Caption) {
  application.WidgetSet().CreateMainWindow(design);
}

void TForm::SetCaption(const std::string& caption) {
  caption_ = caption;
  application_.WidgetSet().SetCaption(caption);
}

void TForm::SetTitleText(const std::string& text) {
  application_.SetTitle(text);
  SetCaption(application_.Title());
}

void TForm::SetClientHeight(int height) { application_.WidgetSet().SetClientHeight(height); }

TTimer::TTimer(TForm& owner, int interval, bool enabled, std::function<void()> on_timer)
    : application_(owner.Application()),
      interval_(interval),
      enabled_(enabled),
      on_timer_(std::move(on_timer)) {
  // Comes last, when the members are set, because the widget set reads Enabled() and Interval()
  // from the timer.
  application_.WidgetSet().UpdateTimer(*this);
}

TTimer::~TTimer() { application_.WidgetSet().RemoveTimer(*this); }

void TTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  application_.WidgetSet().UpdateTimer(*this);
}

void TTimer::Tick() {
  // Checks enabled_ again, so a tick that still arrives after SetEnabled(false) does nothing.
  if (enabled_ && on_timer_) application_.Dispatch(on_timer_);
}

TOpenDialog::TOpenDialog(TForm& owner, TOpenDialogSettings settings)
    : widget_set_(owner.Application().WidgetSet()), settings_(std::move(settings)) {}

bool TOpenDialog::Execute() {
  auto chosen = widget_set_.ExecuteOpenDialog(settings_);
  // A cancelled dialog leaves FileName as it was, so an earlier choice survives.
  if (!chosen) return false;
  FileName = *chosen;
  return true;
}

TMemo::TMemo(TForm& owner, const TMemoDesign& design)
    : widget_set_(owner.Application().WidgetSet()) {
  widget_set_.CreateMemo(design);
}

void TMemo::SetText(const std::string& text) {
  widget_set_.SetMemoText(text);
}

std::string FileToWorkOn(TApplication& application, TOpenDialog& dialog) {
  std::string path = FirstParam(application.Args());
  // Kept in a flag because path is cleared below, after which a wrong name and no name look the
  // same.
  const bool named_file_missing = !path.empty() && !FileExists(path);
  if (named_file_missing) {
    application.ShowFileNotFound(path);
    path.clear();
  }
  if (path.empty() && dialog.Execute()) path = dialog.FileName;
  // A cancelled choice is no failure, unless the name given was wrong.
  if (path.empty() && named_file_missing) application.ExitCode = 1;
  return path;
}

}  // namespace dpg::ui
