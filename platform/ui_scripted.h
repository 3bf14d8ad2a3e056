// A widget set for tests: it records what the program shows, and answers
// open-file dialogs and questions from a script.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui_plain.h"

namespace dpg::ui {

class TScriptedWidgetSet;

// The converter window's parts: what the form shows them, and the events
// for a test to fire.
class TScriptedConverterView : public TConverterView {
 public:
  TScriptedConverterView(TScriptedWidgetSet& owner, TConverterEvents converter_events)
      : events(std::move(converter_events)), owner_(owner) {}

  TConverterEvents events;
  std::vector<TSettingDesign> designs;
  TSettingValues values;  // as the controls show them
  std::string add_filter;
  std::vector<TQueueRow> rows;
  int selected = -1;
  std::optional<TPreview> preview;
  TConverterControls controls;
  bool running = false;  // Cancel is on: a run goes on
  std::string summary;
  std::vector<std::string> questions;     // asked with AskYesNo
  std::vector<std::string> shown_folders; // ShowInFolder's paths
  // Told of each row updated, after the update (a test may post events).
  std::function<void(int index, const TQueueRow& row)> on_row_updated;
  // Called while a question is up, before its answer: as a real dialog
  // keeps the loop running, a test may run posted tasks or send events.
  std::function<void()> while_asked;

  void SetSettings(const std::vector<TSettingDesign>& setting_designs, const TSettingValues& setting_values) override;
  void SetSettingValue(const std::string& key, const std::string& value) override { values[key] = value; }
  void SetAddFilter(const std::string& filter) override { add_filter = filter; }
  void SetRows(const std::vector<TQueueRow>& all_rows) override { rows = all_rows; }
  void UpdateRow(int index, const TQueueRow& row) override;
  void SelectRow(int index) override { selected = index; }
  void SetPreview(const TPreview& shown) override { preview = shown; }
  void EnableControls(const TConverterControls& enabled) override {
    controls = enabled;
    running = enabled.cancel;
  }
  void SetSummary(const std::string& text) override { summary = text; }
  bool AskYesNo(const std::string& question) override;
  void ShowInFolder(const std::string& path) override { shown_folders.push_back(path); }
  TSettingValues LoadSettings() override;
  void SaveSettings(const TSettingValues& saved) override;

 private:
  TScriptedWidgetSet& owner_;
};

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

  // The converter window's parts, once made.  The settings kept between
  // runs live here, where the next form of the same widget set finds them;
  // questions are answered from yes_no_answers, then with No.
  std::unique_ptr<TScriptedConverterView> converter;
  TSettingValues stored_settings;
  int settings_saved = 0;  // SaveSettings calls
  // Where SaveSettings fails, as a settings file that is a folder does.
  std::optional<std::string> unwritable_settings;
  std::deque<bool> yes_no_answers;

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
  TConverterView* CreateConverterView(const TConverterEvents& converter_events) override;

  // The events that begin with prefix, in order.
  std::vector<std::string> EventsStartingWith(const std::string& prefix) const;

  // A modal dialog's loop: the tasks posted meanwhile, while keep_going().
  void RunDialogLoopWhile(const std::function<bool()>& keep_going) { RunTasksWhile(keep_going); }

 protected:
  void OnWindowShown() override;
  void OnTimerChanged(const TTimer& timer) override;
  void OnTerminateRequested() override;
  void OnLoopEnded(bool terminated) override;
};

}  // namespace dpg::ui
