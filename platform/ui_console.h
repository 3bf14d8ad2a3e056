// The widget set used when there is no display.  A window that is only a
// caption bar shows its caption changes on stderr, a line each (on a
// terminal the line of the step in progress is redrawn with its progress,
// at most ten times a second); a window
// with a memo shows the memo's final text on stdout.  Boxes go to stderr;
// the open-file dialog becomes a prompt on a terminal, and is cancelled,
// with a word on stderr, when stdin is no terminal.  A named file that is
// not there gets the line "NAME: reason" on stderr first.  Control
// characters in captions, errors and that name are escaped (EscapedText):
// a file's name can't forge a line or drive the terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "ui_plain.h"

namespace dpg::ui {

// Steps shown on a console stream, a line each.  On a terminal the line of
// the step in progress stays open and is redrawn with its progress, at most
// ten times a second.  A stream that can't be written doesn't stop the work.
class TStepLines {
 public:
  TStepLines(std::FILE* stream, bool terminal) : stream_(stream), terminal_(terminal) {}
  TStepLines(const TStepLines&) = delete;
  TStepLines& operator=(const TStepLines&) = delete;

  void Step(const std::string& caption);
  void Progress(std::uint64_t done, std::uint64_t total);
  // A line of its own, after the step's.
  void WriteLine(const std::string& line);
  // Ends the step's open line.
  void EndLine();
  void Write(const std::string& text);

 private:
  using TClock = std::chrono::steady_clock;

  std::FILE* stream_;
  bool terminal_;
  bool line_open_ = false;  // the step's line waits for its progress
  std::string caption_;
  TClock::time_point step_start_{};
  std::optional<TClock::time_point> last_drawn_;
};

class TConsoleWidgetSet : public TPlainWidgetSet {
 public:
  TConsoleWidgetSet(std::FILE* in = stdin, std::FILE* out = stdout, std::FILE* err = stderr);
  // err_is_terminal: whether stderr takes a line redrawn in place.
  TConsoleWidgetSet(std::FILE* in, std::FILE* out, std::FILE* err, bool err_is_terminal);

  void CreateMainWindow(const TFormDesign& design) override;
  void CreateMemo(const TMemoDesign&) override { has_memo_ = true; }
  void SetCaption(const std::string& caption) override;
  void SetClientHeight(int) override {}
  void SetMemoText(const std::string& text) override;
  bool MemoOnTerminal() const override { return out_is_terminal_; }
  void SetApplicationTitle(const std::string&) override {}
  std::optional<std::string> ExecuteOpenDialog(const TOpenDialogSettings& settings) override;
  void ShowMessage(const std::string& caption, const std::string& text) override;
  void ShowErrorBox(const std::string& caption, const std::string& text) override;
  void ShowFileNotFound(const std::string& path) override;
  void ShowProgress(std::uint64_t done, std::uint64_t total) override;

 protected:
  void OnLoopEnded(bool terminated) override;

 private:
  std::FILE* in_;
  std::FILE* out_;
  bool out_is_terminal_;
  TStepLines err_;
  std::string caption_;
  bool has_memo_ = false;
  bool file_not_found_shown_ = false;  // a dialog without a terminal says no more
  std::optional<std::string> memo_text_;  // set only once the program sets it
};

// A caption with its progress: "Movie WriteData.  45%  850.3 MB/s" (no
// rate before a time has passed).
std::string ProgressLine(const std::string& caption, std::uint64_t done, std::uint64_t total,
                         double seconds);

// Writes text to out, converted to the locale's encoding, and makes sure it
// arrived as far as the system tells; fails with an Exception when it did
// not (a full disk, a closed output).
void WriteAll(std::FILE* out, const std::string& text);

// Whether the stream is a terminal (where a line may be redrawn in place).
bool IsTerminal(std::FILE* stream);

// The name the console dialog returns for a typed line: ".<DefaultExt>"
// added when it has no extension, made absolute; nullopt for an empty line.
std::optional<std::string> TypedDialogName(std::string line, const TOpenDialogSettings& settings);

}  // namespace dpg::ui
