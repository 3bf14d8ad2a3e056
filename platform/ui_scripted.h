// A widget set for tests: it records what the program shows, and answers
// open-file dialogs from a script.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ui_plain.h"

namespace dpg::ui {

class TScriptedWidgetSet : public TPlainWidgetSet {
 public:
  // Answers for the next dialogs, in order: a path for OK, nullopt for
  // Cancel.  A dialog with no answer left is cancelled.
  std::deque<std::optional<std::string>> dialog_answers;

  // One line per event, e.g. "caption Audio ReadData.", "dialog <title>",
  // "message <caption>|<text>", "error <caption>|<text>", "not found <path>", "timer off",
  // "show", "terminate", "loop ended".
  std::vector<std::string> events;

  std::vector<TOpenDialogSettings> dialogs;
  std::optional<TFormDesign> window;
  std::optional<TMemoDesign> memo;
  std::string caption;
  std::string memo_text;
  int client_height = -1;
  bool memo_on_terminal = false;  // what MemoOnTerminal() answers

  void CreateMainWindow(const TFormDesign& design) override;
  void CreateMemo(const TMemoDesign& design) override;
  void SetCaption(const std::string& text) override;
  void SetClientHeight(int height) override;
  void SetMemoText(const std::string& text) override;
  bool MemoOnTerminal() const override { return memo_on_terminal; }
  void SetApplicationTitle(const std::string& title) override;
  std::optional<std::string> ExecuteOpenDialog(const TOpenDialogSettings& settings) override;
  void ShowMessage(const std::string& caption, const std::string& text) override;
  void ShowErrorBox(const std::string& caption, const std::string& text) override;
  void ShowFileNotFound(const std::string& path) override;

  // The events that begin with prefix, in order.
  std::vector<std::string> EventsStartingWith(const std::string& prefix) const;

 protected:
  void OnWindowShown() override;
  void OnTimerChanged(const TTimer& timer) override;
  void OnTerminateRequested() override;
  void OnLoopEnded(bool terminated) override;
};

}  // namespace dpg::ui
