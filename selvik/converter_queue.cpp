/*
 * Turns paths into queue rows with their texts, and runs the queued jobs on threads. A run's
 * workers take jobs by a shared atomic index; RunJob converts or repairs one file and turns its
 * result, its failure or a cancel into the outcome for the row. The reports are called on the
 * workers' threads, so the owner has to carry them over to its own. The background worker at the
 * end is separate: one thread that takes tasks from a locked queue.
 */
#include "converter_queue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "convert_modes.h"
#include "errors.h"
#include "option_values.h"
#include "paths.h"
#include "repair.h"
#include "text.h"

namespace dpg::selvik {
namespace {

using TClock = std::chrono::steady_clock;

// Ends a job that a cancel stopped; never shown as a failure.
class ECancelled : public Exception {
 public:
  ECancelled() : Exception("Cancelled.") {}
};

// "29.97", "25", "23.98".
std::string RateText(double fps) {
  // The point stops the loop, so only decimals lose their zeros: 30 goes from "30.00" to "30." and
  // then "30".
  std::string text = DecimalText(fps, 2);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

std::string ShortSize(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  for (; value >= 999.95 && unit + 1 < std::size(kUnits); ++unit) value /= 1000;
  return DecimalText(value, value < 99.95 ? 1 : 0) + " " + kUnits[unit];
}

std::string SourceDetails(double duration_seconds, int width, int height, double fps, std::uint64_t file_size) {
  std::string details;
  auto add = [&](const std::string& part) { details += (details.empty() ? "" : "  ") + part; };
  if (duration_seconds > 0) add(ClockText(duration_seconds));
  if (width > 0 && height > 0) add(std::to_string(width) + "x" + std::to_string(height));
  if (fps > 0) add(RateText(fps) + " fps");
  add(ShortSize(file_size));
  return details;
}

std::string ProgressStatus(double fraction, double speed, double elapsed_seconds) {
  std::string status = std::to_string(static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100))) + "%";
  if (speed > 0) status += "  " + DecimalText(speed, 1) + "x";
  // The rest is taken to go at the pace so far: 30 seconds for a fraction of 0.25 leave 30 * 0.75
  // / 0.25 = 90. Close to 0 that would be a wild guess, and at 0 a division by zero.
  if (fraction > 0.001 && fraction < 1 && elapsed_seconds > 0)
    status += "  " + ClockText(elapsed_seconds * (1 - fraction) / fraction) + " left";
  return status;
}

std::string SummaryText(int converted, int repaired, int failed, bool cancelled) {
  std::string text = std::to_string(converted) + " converted, ";
  if (repaired > 0) text += std::to_string(repaired) + " repaired, ";
  text += std::to_string(failed) + " failed.";
  return cancelled ? "Cancelled: " + text : text;
}

TQueueItem NewQueueItem(int id, const std::string& path) {
  TQueueItem item;
  item.id = id;
  item.row.path = path;
  item.row.name = ExtractFileName(path);
  item.row.status = "Waiting";
  // A path that can't be used makes a failed row with the error as its text, not an exception; its
  // size stays 0.
  try {
    RefuseNonRegularFile(path);
    if (!FileExists(path)) throw EFOpenError(path, ENOENT);
  } catch (const std::exception& e) {
    item.row.state = ui::TRowState::rsFailed;
    item.row.status = e.what();
    return item;
  }
  item.size = FileSizeOrZero(path);
  item.row.details = SourceDetails(0, 0, 0, 0, item.size);
  if (IsDPGFile(path)) {
    item.kind = TJobKind::jkRepair;
    item.row.status = "Repair";
  }
  return item;
}

TQueueRun::TQueueRun(std::vector<TJob> jobs, TConvertOptions options, int jobs_at_a_time, TRunReports reports)
    : jobs_(std::move(jobs)), options_(std::move(options)), reports_(std::move(reports)) {
  // One thread even without jobs, so that all_finished is still reported; never more threads than
  // jobs otherwise: 8 at a time with 3 files makes 3.
  const int threads = std::clamp(jobs_at_a_time, 1, std::max(1, static_cast<int>(jobs_.size())));
  // Options and count are set before the first thread starts: the workers read options_ without a
  // lock, and one that ended early would count working_ down from a wrong number.
  ShareCores(options_, threads);
  working_ = threads;
  for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { Work(); });
}

TQueueRun::~TQueueRun() {
  Cancel();
  Join();
}

void TQueueRun::Join() {
  // A second call finds the threads no longer joinable and does nothing. No report may call this,
  // or destroy the run: a thread can't join itself.
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

void TQueueRun::Work() {
  // The atomic increment gives each index to one worker. Jobs that a cancel leaves untaken get no
  // report.
  for (std::size_t k; !cancelled_ && (k = next_++) < jobs_.size();) {
    reports_.started(jobs_[k].id);
    const TJobOutcome outcome = RunJob(jobs_[k]);
    reports_.finished(jobs_[k].id, outcome);
  }
  if (--working_ == 0) reports_.all_finished();
}

TJobOutcome TQueueRun::RunJob(const TJob& job) {
  TJobOutcome outcome;
  const TClock::time_point start = TClock::now();
  // A cancel leaves RepairDPG or ConvertVideo as an exception thrown from the callbacks they were
  // given.
  auto stop_if_cancelled = [this] {
    if (cancelled_) throw ECancelled();
  };
  auto step = [&](const std::string&) { stop_if_cancelled(); };
  auto progress = [&](double fraction, double speed) {
    stop_if_cancelled();
    reports_.progress(job.id, fraction, speed, std::chrono::duration<double>(TClock::now() - start).count());
  };
  std::vector<std::string> warnings;
  std::uint64_t size = 0;
  try {
    if (job.kind == TJobKind::jkRepair) {
      TClock::time_point last_told{};
      const TRepairResult result = RepairDPG(job.input, job.output, {}, step, [&](std::uint64_t done, std::uint64_t total) {
        // A copy reports often; the row is told ten times a second at most.
        if (TClock::now() - last_told < std::chrono::milliseconds(100)) return stop_if_cancelled();
        // The calls that the time limit skips still look for a cancel, so it is not held up.
        last_told = TClock::now();
        progress(total == 0 ? 1 : static_cast<double>(done) / static_cast<double>(total), 0);
      });
      if (!result.written) {
        outcome.status = "Nothing to repair: the file checks clean";
        return outcome;
      }
      outcome.output = result.output_path;
      size = result.file_size;
    } else {
      const TConvertResult result = ConvertVideo(job.input, job.output, options_, step,
                                                 [&](double fraction, double, double speed) { progress(fraction, speed); });
      outcome.output = result.mux.output_path;
      size = result.mux.file_size;
      warnings = result.encoded.warnings;
    }
    // MuxDPG and RepairDPG remove a file that does not check clean.
    outcome.status = ExtractFileName(outcome.output) + ", " + ShortSize(size) + ", check passed";
    for (const std::string& warning : warnings) outcome.status += ". " + warning;
  } catch (const std::exception& e) {
    // Whatever a cancel ended with, it is no failure of the file.
    outcome.state = cancelled_ ? ui::TRowState::rsWaiting : ui::TRowState::rsFailed;
    outcome.status = cancelled_ ? "Cancelled" : e.what();
    outcome.output.clear();
  }
  return outcome;
}

}  // namespace dpg::selvik

namespace dpg::selvik {

// thread_ is the last member, so the mutex, the condition and the queue exist before Work uses
// them.
TBackgroundWorker::TBackgroundWorker() : thread_([this] { Work(); }) {}

TBackgroundWorker::~TBackgroundWorker() {
  {
    // Without the lock, the worker could find the flag unset, miss the notify and then wait for
    // good, with join waiting for it.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  task_given_.notify_one();
  thread_.join();
}

void TBackgroundWorker::Submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  task_given_.notify_one();
}

void TBackgroundWorker::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      task_given_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run outside the lock, so that Submit doesn't wait for a long task. A task has to catch its
    // own exceptions: one that escapes a thread ends the program.
    task();
  }
}

}  // namespace dpg::selvik
