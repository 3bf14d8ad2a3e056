// The widget set used when there is no display.  A window that is only a
// caption bar shows its caption changes on stderr, a line each; a window
// with a memo shows the memo's final text on stdout.  Boxes go to stderr;
// the open-file dialog becomes a prompt on a terminal, and is cancelled,
// with a word on stderr, when stdin is no terminal.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "ui_plain.h"

namespace dpg::ui {

class TConsoleWidgetSet : public TPlainWidgetSet {
 public:
  TConsoleWidgetSet(std::FILE* in = stdin, std::FILE* out = stdout, std::FILE* err = stderr);

  void CreateMainWindow(const TFormDesign& design) override;
  void CreateMemo(const TMemoDesign&) override { has_memo_ = true; }
  void SetCaption(const std::string& caption) override;
  void SetClientHeight(int) override {}
  void SetMemoText(const std::string& text) override;
  void SetApplicationTitle(const std::string&) override {}
  std::optional<std::string> ExecuteOpenDialog(const TOpenDialogSettings& settings) override;
  void ShowMessage(const std::string& caption, const std::string& text) override;
  void ShowErrorBox(const std::string& caption, const std::string& text) override;

 protected:
  void OnLoopEnded(bool terminated) override;

 private:
  void WriteLine(const std::string& line);

  std::FILE* in_;
  std::FILE* out_;
  std::FILE* err_;
  std::string caption_;
  bool has_memo_ = false;
  std::optional<std::string> memo_text_;  // set only once the program sets it
};

// The name the console dialog returns for a typed line: ".<DefaultExt>"
// added when it has no extension, made absolute; nullopt for an empty line.
std::optional<std::string> TypedDialogName(std::string line, const TOpenDialogSettings& settings);

}  // namespace dpg::ui
