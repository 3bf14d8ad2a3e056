// The converter window's queue: its files as plain records, the texts their
// rows show, and a run that converts (or repairs) them on worker threads,
// a given number at a time, reporting each step to the caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "convert.h"
#include "ui_converter.h"

namespace dpg::selvik {

enum class TJobKind { jkConvert, jkRepair };

// One file of the queue.
struct TQueueItem {
  int id = 0;  // stays with the file while rows move
  TJobKind kind = TJobKind::jkConvert;
  ui::TQueueRow row;
  std::uint64_t size = 0;  // of the file, when it was added
  std::string output;  // the file written, once done
};

// A new row for path: a DPG file is offered a repair, a file that is not
// there has failed already.
TQueueItem NewQueueItem(int id, const std::string& path);

// "850 bytes", "12.3 kB", "120 MB", "1.4 GB" (powers of 1000).
std::string ShortSize(std::uint64_t bytes);
// "1:23  1920x1080  29.97 fps  120 MB": what the container told, then the
// file's size; unknown parts left out.
std::string SourceDetails(double duration_seconds, int width, int height, double fps, std::uint64_t file_size);
// "42%  3.1x  0:12 left"; the time left once it can be told.
std::string ProgressStatus(double fraction, double speed, double elapsed_seconds);
// "2 converted, 1 failed." (repairs and a cancel named when there are any)
std::string SummaryText(int converted, int repaired, int failed, bool cancelled);

// One file to convert or repair, and where to.
struct TJob {
  int id = 0;
  TJobKind kind = TJobKind::jkConvert;
  std::string input;
  std::string output;  // a repair: empty for NAME.fixed.dpg
};

struct TJobOutcome {
  // rsDone, rsFailed, or rsWaiting when a cancel stopped it (nothing is
  // left of it then).
  ui::TRowState state = ui::TRowState::rsDone;
  std::string output;  // the file written; empty when none was
  std::string status;  // the row's text
};

// What a run tells its owner; all of it on the workers' threads.
struct TRunReports {
  std::function<void(int id)> started;
  std::function<void(int id, double fraction, double speed, double elapsed_seconds)> progress;
  std::function<void(int id, const TJobOutcome& outcome)> finished;
  std::function<void()> all_finished;  // after the last job's finished, from its thread
};

// Runs jobs, jobs_at_a_time at once, each on a thread of its own.  Cancel
// stops the running ones (the encoding at its next progress report, any
// job between its steps), whose outputs and temporaries are then removed,
// and starts no more.  The destructor cancels and waits.
class TQueueRun {
 public:
  TQueueRun(std::vector<TJob> jobs, TConvertOptions options, int jobs_at_a_time, TRunReports reports);
  ~TQueueRun();
  TQueueRun(const TQueueRun&) = delete;
  TQueueRun& operator=(const TQueueRun&) = delete;

  void Cancel() { cancelled_ = true; }
  bool Cancelled() const { return cancelled_; }
  // Waits for the threads to end.
  void Join();

 private:
  void Work();
  TJobOutcome RunJob(const TJob& job);

  std::vector<TJob> jobs_;
  TConvertOptions options_;
  TRunReports reports_;
  std::atomic<std::size_t> next_{0};
  std::atomic<int> working_{0};
  std::atomic<bool> cancelled_{false};
  std::vector<std::thread> threads_;
};

}  // namespace dpg::selvik

namespace dpg::selvik {

// A thread of its own that runs the tasks given to it, one after another,
// in order.  The destructor lets the running task end and drops the rest.
class TBackgroundWorker {
 public:
  TBackgroundWorker();
  ~TBackgroundWorker();
  TBackgroundWorker(const TBackgroundWorker&) = delete;
  TBackgroundWorker& operator=(const TBackgroundWorker&) = delete;

  void Submit(std::function<void()> task);

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable task_given_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace dpg::selvik
