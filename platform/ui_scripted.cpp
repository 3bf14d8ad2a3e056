/*
 * Stands in for a window system in tests: calls from the program append lines to one event log or
 * overwrite public fields, so a test can check both the order of things and their final state.
 * File dialogs and questions take their answers from the front of queues that the test fills
 * beforehand, and an empty queue counts as a refusal. The converter view holds what it is shown,
 * but reaches back to its owner for answers and stored settings, so these outlast the view.
 */
#include "ui_scripted.h"

#include <cerrno>

#include "errors.h"

namespace dpg::ui {

void TScriptedWidgetSet::CreateMainWindow(const TFormDesign& design) {
  window = design;
  caption = design.Caption;
  events.push_back("window");
}

// Logs no event, so a "memo " line stands for a later SetMemoText, not for the text the memo began
// with.
void TScriptedWidgetSet::CreateMemo(const TMemoDesign& design) {
  memo = design;
  memo_text = design.Text;
}

void TScriptedWidgetSet::SetCaption(const std::string& text) {
  caption = text;
  events.push_back("caption " + text);
}

void TScriptedWidgetSet::SetClientHeight(int height) {
  client_height = height;
  events.push_back("clientheight " + std::to_string(height));
}

void TScriptedWidgetSet::SetMemoText(const std::string& text) {
  memo_text = text;
  events.push_back("memo " + text);
}

void TScriptedWidgetSet::SetApplicationTitle(const std::string& title) {
  events.push_back("title " + title);
}

std::optional<std::string> TScriptedWidgetSet::ExecuteOpenDialog(
    const TOpenDialogSettings& settings) {
  dialogs.push_back(settings);
  events.push_back("dialog " + settings.Title);
  // Checked first because front() on an empty deque is undefined; the request is already recorded,
  // even when it ends as cancelled.
  if (dialog_answers.empty()) return std::nullopt;
  auto answer = dialog_answers.front();
  dialog_answers.pop_front();
  return answer;
}

void TScriptedWidgetSet::ShowMessage(const std::string& box_caption, const std::string& text) {
  events.push_back("message " + box_caption + "|" + text);
}

void TScriptedWidgetSet::ShowErrorBox(const std::string& box_caption, const std::string& text) {
  events.push_back("error " + box_caption + "|" + text);
}

void TScriptedWidgetSet::ShowFileNotFound(const std::string& path) {
  events.push_back("not found " + path);
}

std::vector<std::string> TScriptedWidgetSet::EventsStartingWith(const std::string& prefix) const {
  std::vector<std::string> matching;
  for (const auto& event : events) {
    if (event.starts_with(prefix)) matching.push_back(event);
  }
  return matching;
}

// The widget set keeps ownership: a second call destroys the first view and leaves earlier
// pointers to it dangling.
TConverterView* TScriptedWidgetSet::CreateConverterView(const TConverterEvents& converter_events) {
  converter = std::make_unique<TScriptedConverterView>(*this, converter_events);
  events.push_back("converter view");
  return converter.get();
}

void TScriptedConverterView::SetSettings(const std::vector<TSettingDesign>& setting_designs,
                                         const TSettingValues& setting_values) {
  designs = setting_designs;
  values = setting_values;
}

void TScriptedConverterView::UpdateRow(int index, const TQueueRow& row) {
  // at() throws on a bad index; a negative one becomes a huge size_t and throws too.
  rows.at(static_cast<std::size_t>(index)) = row;
  if (on_row_updated) on_row_updated(index, row);
}

bool TScriptedConverterView::AskYesNo(const std::string& question) {
  questions.push_back(question);
  // Runs after the question is recorded and before the answers are looked at, so the callback can
  // still queue the answer.
  if (while_asked) while_asked();
  if (owner_.yes_no_answers.empty()) return false;
  const bool answer = owner_.yes_no_answers.front();
  owner_.yes_no_answers.pop_front();
  return answer;
}

TSettingValues TScriptedConverterView::LoadSettings() { return owner_.stored_settings; }

void TScriptedConverterView::SaveSettings(const TSettingValues& saved) {
  // Thrown before anything is stored, so a failed save leaves both stored_settings and the count
  // as they were.
  if (owner_.unwritable_settings) throw EWriteError(*owner_.unwritable_settings, CLibraryError(EISDIR));
  owner_.stored_settings = saved;
  ++owner_.settings_saved;
}

void TScriptedWidgetSet::OnWindowShown() { events.push_back("show"); }

void TScriptedWidgetSet::OnTimerChanged(const TTimer& timer) {
  events.push_back(timer.Enabled() ? "timer on" : "timer off");
}

void TScriptedWidgetSet::OnTerminateRequested() { events.push_back("terminate"); }

void TScriptedWidgetSet::OnLoopEnded(bool terminated) {
  events.push_back(terminated ? "loop ended" : "loop idle");
}

}  // namespace dpg::ui
