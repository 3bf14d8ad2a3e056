// selvik's converter window: a queue of videos (and DPG files to repair),
// the settings that apply to all of them, a preview of the selected one as
// the handheld's screen will show it, and a run that converts the queue a
// few files at a time while the window stays responsive.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "converter_queue.h"
#include "converter_settings.h"
#include "options.h"
#include "ui.h"

namespace dpg::selvik {

ui::TFormDesign ConverterDesign();

// The widget set has no converter window: there is no display.
class ENoConverterWindow : public EUsageError {
 public:
  ENoConverterWindow()
      : EUsageError("--window needs a display (DISPLAY or WAYLAND_DISPLAY set, and the desktop module)") {}
};

class TConverterForm : public ui::TForm {
 public:
  // Fails with ENoConverterWindow where the widget set makes no window.
  explicit TConverterForm(ui::TApplication& application);
  ~TConverterForm() override;

  // Loads the settings and queues the files of the command line.
  void FormCreate() override;

  const std::vector<TQueueItem>& Queue() const { return items_; }
  bool Running() const { return run_ != nullptr; }

 private:
  void FilesAdded(const std::vector<std::string>& paths);
  void RowsRemoved(const std::vector<int>& rows);
  void RowMoved(int from, int to);
  void RowSelected(int row);
  void RowActivated(int row);
  void SettingChanged(const std::string& key, const std::string& value);
  void PreviewPositionChanged(double fraction);
  void ConvertClicked();
  void CancelClicked();
  bool CloseRequested();

  // Runs task on the loop's thread, unless the form is gone by then.
  void PostToForm(std::function<void()> task);
  TQueueItem* Find(int id);
  int IndexOf(int id) const;  // -1: not queued
  void ShowRow(int id);
  void ShowRows();
  ui::TConverterControls Controls() const;
  void ShowControls();
  void Probe(const TQueueItem& item);
  void RequestPreview();
  void ShowPreview(const std::string& text);
  std::vector<TJob> JobsToRun(const TWindowOptions& options) const;
  bool RefuseOverwrittenFiles(const std::vector<TJob>& jobs);
  TRunReports ReportsToRows();
  void JobProgress(int id, double fraction, double speed, double elapsed_seconds);
  void JobFinished(int id, const TJobOutcome& outcome);
  void RunFinished();

  ui::TWidgetSet& widget_set_;
  ui::TConverterView* view_ = nullptr;
  ui::TSettingValues values_;
  std::vector<TQueueItem> items_;
  int next_id_ = 1;
  int selected_id_ = -1;
  double preview_position_ = 0;
  std::atomic<int> preview_generation_{0};
  std::unique_ptr<TQueueRun> run_;
  bool asking_to_close_ = false;
  int converted_ = 0, repaired_ = 0, failed_ = 0;
  // Tasks posted by workers hold a weak reference: they do nothing once the
  // form is gone.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  std::unique_ptr<TBackgroundWorker> prober_ = std::make_unique<TBackgroundWorker>();
  std::unique_ptr<TBackgroundWorker> previewer_ = std::make_unique<TBackgroundWorker>();
};

extern TConverterForm* Converter;

// selvik's application for a command line that runs no console mode: the
// converter window for --window, or with a display and no file; else the
// caption bar that converts or repairs one file.  Returns the exit status;
// --window without a display fails with EUsageError.
int RunSelvikApplication(ui::TWidgetSet& widget_set, std::vector<std::string> args,
                         const TCommandLine& command_line);

}  // namespace dpg::selvik
