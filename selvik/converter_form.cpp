#include "converter_form.h"

#include <algorithm>
#include <utility>

#include "converter_settings.h"
#include "converter_view.h"
#include "convert_modes.h"
#include "errors.h"
#include "option_values.h"
#include "image.h"
#include "mux.h"
#include "paths.h"
#include "repair.h"
#include "selvik_MainWin.h"
#include "ui_select.h"

#if DPG_WITH_ENCODER
#include "preview.h"
#endif

namespace dpg::selvik {

TConverterForm* Converter = nullptr;

ui::TFormDesign ConverterDesign() {
  ui::TFormDesign design;
  design.Caption = kTitle;
  design.BorderStyle = ui::TBorderStyle::bsSizeable;
  design.ClientWidth = 900;
  design.ClientHeight = 600;
  return design;
}

namespace {

#if DPG_WITH_ENCODER

ui::TPreviewPicture Picture(std::vector<std::uint8_t> rgb) {
  return {kThumbnailWidth, kThumbnailHeight, std::move(rgb)};
}

// The selected video as the encoder would make it with options, at
// position (0 to 1) of its duration; DPG4's thumbnail beside it.
ui::TPreview MakePreview(const std::string& path, const TConvertOptions& options, double position) {
  ui::TPreview preview;
  try {
    const encoder::TSourceInfo info = encoder::ProbeSource(path);
    encoder::TEncodeOptions encode = options.encode;
    encode.subtitles = ChooseSubtitles(path, options).source;
    const encoder::TPreviewFrame frame = encoder::RenderPreview(path, encode, position * info.duration_seconds);
    preview.picture = Picture(frame.rgb);
    if (options.version == 4) {
      if (options.thumbnail_path) {
        TRGBImage thumbnail = FitThumbnail(ReadImageFile(*options.thumbnail_path));
        preview.thumbnail = ui::TPreviewPicture{thumbnail.width, thumbnail.height, std::move(thumbnail.pixels)};
      } else {
        preview.thumbnail = Picture(encoder::RenderPreview(path, encode, 0.1 * info.duration_seconds).rgb);
      }
    }
    preview.text = ClockText(frame.seconds) + " of " + ClockText(info.duration_seconds);
  } catch (const std::exception& e) {
    preview.text = e.what();
  }
  return preview;
}

#endif

}  // namespace

TConverterForm::TConverterForm(ui::TApplication& application)
    : TForm(application, ConverterDesign()), widget_set_(application.WidgetSet()) {
  ui::TConverterEvents events;
  events.FilesAdded = [this](const std::vector<std::string>& paths) { FilesAdded(paths); };
  events.RowsRemoved = [this](const std::vector<int>& rows) { RowsRemoved(rows); };
  events.RowMoved = [this](int from, int to) { RowMoved(from, to); };
  events.RowSelected = [this](int row) { RowSelected(row); };
  events.RowActivated = [this](int row) { RowActivated(row); };
  events.SettingChanged = [this](const std::string& key, const std::string& value) { SettingChanged(key, value); };
  events.PreviewPositionChanged = [this](double fraction) { PreviewPositionChanged(fraction); };
  events.ConvertClicked = [this] { ConvertClicked(); };
  events.CancelClicked = [this] { CancelClicked(); };
  events.CloseRequested = [this] { return CloseRequested(); };
  ui::ProvideConverterView(widget_set_);
  view_ = widget_set_.CreateConverterView(ui::DispatchedEvents(application, events));
  if (view_ == nullptr) throw ENoConverterWindow();
}

// The workers end before the members they report to.
TConverterForm::~TConverterForm() {
  run_.reset();
  prober_.reset();
  previewer_.reset();
}

void TConverterForm::FormCreate() {
  SetTitleText(kTitle);
#if DPG_WITH_ENCODER
  encoder::SilenceLibraryMessages();
#endif
  values_ = CompleteSettings(view_->LoadSettings());
  view_->SetSettings(ConverterSettings(), values_);
  view_->SetAddFilter(DPGOpenDlgSettings().Filter);
  ShowControls();
  const std::vector<std::string>& args = Application().Args();
  if (args.size() > 1) FilesAdded({args.begin() + 1, args.end()});
}

void TConverterForm::PostToForm(std::function<void()> task) {
  widget_set_.Post([this, alive = std::weak_ptr<char>(alive_), task = std::move(task)] {
    if (alive.lock()) Application().Dispatch(task);
  });
}

TQueueItem* TConverterForm::Find(int id) {
  const int index = IndexOf(id);
  return index < 0 ? nullptr : &items_[static_cast<std::size_t>(index)];
}

int TConverterForm::IndexOf(int id) const {
  const auto found = std::find_if(items_.begin(), items_.end(), [id](const TQueueItem& item) { return item.id == id; });
  return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
}

void TConverterForm::ShowRow(int id) {
  const int index = IndexOf(id);
  if (index >= 0) view_->UpdateRow(index, items_[static_cast<std::size_t>(index)].row);
}

void TConverterForm::ShowRows() {
  std::vector<ui::TQueueRow> rows;
  for (const TQueueItem& item : items_) rows.push_back(item.row);
  view_->SetRows(rows);
  view_->SelectRow(IndexOf(selected_id_));
  ShowControls();
}

// Nothing of the queue or the settings during a run, but Cancel; Remove
// and the moves for the selected row.
ui::TConverterControls TConverterForm::Controls() const {
  const bool idle = !run_;
  const int selected = IndexOf(selected_id_);
  const int count = static_cast<int>(items_.size());
  ui::TConverterControls controls;
  controls.add = idle;
  controls.remove = idle && selected >= 0;
  controls.move_up = idle && selected > 0;
  controls.move_down = idle && selected >= 0 && selected + 1 < count;
  controls.settings = idle;
  controls.convert = idle;
  controls.cancel = !idle;
  return controls;
}

void TConverterForm::ShowControls() { view_->EnableControls(Controls()); }

void TConverterForm::FilesAdded(const std::vector<std::string>& paths) {
  bool added = false;
  for (const std::string& given : paths) {
    const std::string path = AbsolutePath(given);
    const bool queued = std::any_of(items_.begin(), items_.end(), [&](const TQueueItem& item) { return item.row.path == path; });
    if (queued || given.empty()) continue;
    items_.push_back(NewQueueItem(next_id_++, path));
    Probe(items_.back());
    added = true;
  }
  if (added) ShowRows();
}

// What the container says of a video comes in a worker: opening a file may
// take a while (a network share, a large file).
void TConverterForm::Probe(const TQueueItem& item) {
#if DPG_WITH_ENCODER
  if (item.kind != TJobKind::jkConvert || item.row.state == ui::TRowState::rsFailed) return;
  widget_set_.WorkStarted();
  prober_->Submit([this, id = item.id, path = item.row.path, size = item.size] {
    std::string details;
    try {
      const encoder::TSourceInfo info = encoder::ProbeSource(path);
      details = SourceDetails(info.duration_seconds, info.width, info.height, info.fps, size);
    } catch (const std::exception&) {
      details.clear();  // the conversion will tell what is wrong with it
    }
    PostToForm([this, id, details] {
      widget_set_.WorkEnded();
      TQueueItem* item = Find(id);
      if (item == nullptr || details.empty()) return;
      item->row.details = details;
      ShowRow(id);
    });
  });
#else
  (void)item;
#endif
}

void TConverterForm::RowsRemoved(const std::vector<int>& rows) {
  if (run_) return;  // the queue's controls are off during a run
  std::vector<int> ids;
  for (int row : rows)
    if (row >= 0 && row < static_cast<int>(items_.size())) ids.push_back(items_[static_cast<std::size_t>(row)].id);
  std::erase_if(items_, [&](const TQueueItem& item) { return std::find(ids.begin(), ids.end(), item.id) != ids.end(); });
  const bool selected_removed = selected_id_ >= 0 && IndexOf(selected_id_) < 0;
  if (selected_removed) selected_id_ = -1;
  ShowRows();
  if (selected_removed) RequestPreview();
}

void TConverterForm::RowMoved(int from, int to) {
  const int count = static_cast<int>(items_.size());
  if (run_ || from < 0 || from >= count || to < 0 || to >= count || from == to) return;
  TQueueItem moved = std::move(items_[static_cast<std::size_t>(from)]);
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(moved));
  ShowRows();
}

void TConverterForm::RowSelected(int row) {
  const int id = row >= 0 && row < static_cast<int>(items_.size()) ? items_[static_cast<std::size_t>(row)].id : -1;
  if (id == selected_id_) return;  // the same file, shown again after rows moved
  selected_id_ = id;
  ShowControls();
  RequestPreview();
}

void TConverterForm::RowActivated(int row) {
  if (row < 0 || row >= static_cast<int>(items_.size())) return;
  const TQueueItem& item = items_[static_cast<std::size_t>(row)];
  if (item.row.state == ui::TRowState::rsDone && !item.output.empty()) view_->ShowInFolder(item.output);
}

void TConverterForm::SettingChanged(const std::string& key, const std::string& value) {
  values_[key] = value;
  view_->SaveSettings(values_);
  RequestPreview();
}

void TConverterForm::PreviewPositionChanged(double fraction) {
  preview_position_ = std::clamp(fraction, 0.0, 1.0);
  RequestPreview();
}

// Shown at once; what a worker makes for an earlier request is not.
void TConverterForm::ShowPreview(const std::string& text) {
  ++preview_generation_;
  view_->SetPreview({std::nullopt, std::nullopt, text});
}

// A newer request supersedes an older one that has not started, and the
// picture of one that has is not shown.
void TConverterForm::RequestPreview() {
  const TQueueItem* item = Find(selected_id_);
  if (item == nullptr)
    return ShowPreview(items_.empty() ? "Add videos with Add... or drop them here." : "Select a video to see its preview.");
  if (item->kind == TJobKind::jkRepair)
    return ShowPreview("A DPG file: Convert repairs it into " + ExtractFileName(DefaultRepairOutput(item->row.path)) + ".");
  TConvertOptions options;
  try {
    options = WindowOptionsOf(values_).convert;
  } catch (const std::exception& e) {
    return ShowPreview(e.what());
  }
#if DPG_WITH_ENCODER
  const int generation = ++preview_generation_;
  widget_set_.WorkStarted();
  previewer_->Submit([this, generation, options, path = item->row.path, position = preview_position_] {
    ui::TPreview made;
    if (generation == preview_generation_) made = MakePreview(path, options, position);
    PostToForm([this, generation, made] {
      widget_set_.WorkEnded();
      if (generation == preview_generation_) view_->SetPreview(made);
    });
  });
#else
  ShowPreview("This build does not encode videos, and shows no preview.");
#endif
}

// The files not done yet, with their outputs as the console names them;
// an EUsageError where the console would refuse them (two that share an
// output, an output folder that is not there).
std::vector<TJob> TConverterForm::JobsToRun(const TWindowOptions& options) const {
  std::vector<TJob> jobs;
  TCommandLine videos = options.command_line;
  for (const TQueueItem& item : items_) {
    if (item.row.state == ui::TRowState::rsDone) continue;
    jobs.push_back({item.id, item.kind, item.row.path, ""});
    if (item.kind == TJobKind::jkConvert) videos.operands.push_back(item.row.path);
  }
  if (videos.operands.empty()) return jobs;
  const std::vector<std::string> outputs = OutputsOf(videos);
  auto output = outputs.begin();
  for (TJob& job : jobs)
    if (job.kind == TJobKind::jkConvert) job.output = *output++;
  return jobs;
}

// A job that would write over a file of the queue (movie.mp4's movie.dpg
// while movie.dpg waits for its repair) is refused before anything runs:
// the rows of both say so, and nothing is written.  Whether an output is
// that file is the console's rule for an output and an input.
bool TConverterForm::RefuseOverwrittenFiles(const std::vector<TJob>& jobs) {
  std::string refusal;
  for (const TJob& job : jobs) {
    const std::string output = job.kind == TJobKind::jkRepair ? DefaultRepairOutput(job.input) : job.output;
    for (TQueueItem& item : items_) {
      if (item.id == job.id) continue;  // its own input: the job itself refuses it
      try {
        RefuseInputAsOutput(output, item.row.path);
      } catch (const EFCreateError&) {
        TQueueItem& writer = *Find(job.id);
        writer.row.state = item.row.state = ui::TRowState::rsFailed;
        writer.row.status = "Would write over " + item.row.name + ", which is in the queue";
        item.row.status = writer.row.name + " would write over it";
        if (refusal.empty()) refusal = writer.row.name + " would write over " + item.row.name + ", which is in the queue.";
      }
    }
  }
  if (refusal.empty()) return false;
  ShowRows();
  view_->SetSummary("Nothing was started: " + refusal);
  return true;
}

// What the workers report, posted to the loop's thread.
TRunReports TConverterForm::ReportsToRows() {
  TRunReports reports;
  reports.started = [this](int id) { PostToForm([this, id] { JobProgress(id, 0, 0, 0); }); };
  reports.progress = [this](int id, double fraction, double speed, double elapsed) {
    PostToForm([=, this] { JobProgress(id, fraction, speed, elapsed); });
  };
  reports.finished = [this](int id, const TJobOutcome& outcome) {
    PostToForm([this, id, outcome] { JobFinished(id, outcome); });
  };
  reports.all_finished = [this] { PostToForm([this] { RunFinished(); }); };
  return reports;
}

void TConverterForm::ConvertClicked() {
  if (run_) return;
  TWindowOptions options;
  std::vector<TJob> jobs;
  try {
    options = WindowOptionsOf(values_);
    jobs = JobsToRun(options);
  } catch (const std::exception& e) {
    view_->SetSummary(e.what());
    return;
  }
  if (jobs.empty()) {
    view_->SetSummary(items_.empty() ? "Add videos to convert." : "Every file is done.");
    return;
  }
  if (RefuseOverwrittenFiles(jobs)) return;
  for (const TJob& job : jobs) {
    ui::TQueueRow& row = Find(job.id)->row;
    row.state = ui::TRowState::rsWaiting;
    row.fraction = 0;
    row.status = "Waiting";
  }
  converted_ = repaired_ = failed_ = 0;
  widget_set_.WorkStarted();
  view_->SetSummary("Converting...");
  run_ = std::make_unique<TQueueRun>(std::move(jobs), options.convert, options.jobs, ReportsToRows());
  ShowRows();
}

void TConverterForm::JobProgress(int id, double fraction, double speed, double elapsed_seconds) {
  TQueueItem* item = Find(id);
  if (item == nullptr) return;
  item->row.state = ui::TRowState::rsRunning;
  item->row.fraction = fraction;
  item->row.status = ProgressStatus(fraction, speed, elapsed_seconds);
  ShowRow(id);
}

void TConverterForm::JobFinished(int id, const TJobOutcome& outcome) {
  TQueueItem* item = Find(id);
  if (item == nullptr) return;
  item->row.state = outcome.state;
  item->row.status = outcome.status;
  item->row.fraction = outcome.state == ui::TRowState::rsDone ? 1 : 0;
  item->output = outcome.output.empty() ? item->row.path : outcome.output;  // nothing to repair: the file itself
  // A DPG file that checks clean is done, but nothing was repaired.
  if (outcome.state == ui::TRowState::rsDone && !outcome.output.empty())
    ++(item->kind == TJobKind::jkRepair ? repaired_ : converted_);
  if (outcome.state == ui::TRowState::rsFailed) ++failed_;
  ShowRow(id);
}

void TConverterForm::RunFinished() {
  const bool cancelled = run_->Cancelled();
  run_->Join();
  run_.reset();
  widget_set_.WorkEnded();
  ShowControls();
  view_->SetSummary(SummaryText(converted_, repaired_, failed_, cancelled));
}

void TConverterForm::CancelClicked() {
  if (!run_) return;
  run_->Cancel();
  view_->SetSummary("Cancelling...");
}

// A run is stopped before the window closes: its temporaries and half
// outputs are removed, what it finished stays.
bool TConverterForm::CloseRequested() {
  if (!run_) return true;
  // A second close while the question is up (the taskbar's, say) waits
  // for its answer.
  if (asking_to_close_) return false;
  asking_to_close_ = true;
  const bool stop = view_->AskYesNo("Files are being converted. Stop converting and close the window?");
  asking_to_close_ = false;
  if (!stop) return false;
  // The dialog keeps the loop going: the run may have ended meanwhile.
  if (run_) {
    run_->Cancel();
    run_->Join();
  }
  return true;
}

int RunSelvikApplication(ui::TWidgetSet& widget_set, std::vector<std::string> args,
                         const TCommandLine& command_line) {
  const bool asked = command_line.Has("--window");
  if (asked || (command_line.operands.empty() && ui::DisplayAvailable())) {
    try {
      return ui::RunApplication(widget_set, args, Converter);
    } catch (const ENoConverterWindow&) {
      if (asked) throw;  // else the caption bar asks for a file, as it always did
    }
  }
  return ui::RunApplication(widget_set, std::move(args), Main);
}

}  // namespace dpg::selvik
