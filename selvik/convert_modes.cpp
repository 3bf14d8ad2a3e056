/*
 * Turns a parsed command line into conversions of one or more videos and reports how they went.
 * RunConvert settles options, output names and the number of jobs first, so a usage error ends the
 * run before any encoding. Worker threads then take input indices from a shared counter; each
 * writes to the outcome slot of its own index and reports to one progress board, which a mutex
 * guards. A failed input becomes an error text in its outcome while the others go on. Summaries,
 * warnings and JSON are put together in the inputs' order after the threads have been joined.
 */
#include "convert_modes.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "errors.h"
#include "mode_support.h"
#include "mpeg.h"
#include "option_values.h"
#include "paths.h"
#include "text.h"
#include "ui_console.h"
#include "ui_select.h"

namespace dpg::selvik {
namespace {

using TClock = std::chrono::steady_clock;

// The progress of every input on stderr.  On a terminal each input has a
// line, redrawn at most ten times a second: the lines from the first input
// still at work to the last one started are drawn again in place, those
// before them are final.  Elsewhere each step is a plain line.  Any thread
// may report; a stderr that can't be written doesn't stop the work.
class TProgressBoard {
 public:
  // Index k stands for the same input in names_, lines_ and finished_. The names are escaped once,
  // here, and reused in every line built later.
  TProgressBoard(std::FILE* err, const std::vector<std::string>& inputs)
      : err_(err), terminal_(ui::IsTerminal(err)), lines_(inputs.size()) {
    for (const std::string& input : inputs) names_.push_back(EscapedText(ExtractFileName(input)));
  }

  // Reports that input k has reached a new step. A step is drawn at once, past the limit of ten
  // redraws a second, so a short one is still seen.
  void Step(std::size_t k, const std::string& step_told) {
    const std::string step = EscapedText(step_told);  // it may name a file
    std::lock_guard lock(mutex_);
    // The text must match what ConvertToDPG passes as its first step. Without this entry, Encoding
    // would measure from a default time point and its ETA would be meaningless.
    if (step == "Encode.") encode_start_[k] = TClock::now();
    // Threads may report out of order, hence the maximum. If input 2 reports first, started_
    // becomes 3 and the lines of inputs 0 and 1 are drawn blank until they report.
    started_ = std::max(started_, k + 1);
    lines_[k] = names_[k] + "  " + step;
    if (terminal_)
      Draw(true);
    else
      Put(names_[k] + ": " + step + "\n");
  }

  // Away from a terminal these frequent reports are dropped, which leaves a log with one line for
  // a step.
  void Encoding(std::size_t k, double fraction, double fps, double speed) {
    if (!terminal_) return;
    std::lock_guard lock(mutex_);
    const double elapsed = std::chrono::duration<double>(TClock::now() - encode_start_[k]).count();
    char text[128];
    std::snprintf(text, sizeof text, "  Encode.  %3d%%  %.1f fps  %.1fx", static_cast<int>(fraction * 100),
                  fps, speed);
    lines_[k] = names_[k] + text;
    // Assumes the rest goes as fast as the part done: 30 s at a fraction of 0.25 gives 30 * 0.75 /
    // 0.25 = 90 s. The lower bound avoids a division by zero and wild guesses at the start.
    if (fraction > 0.001 && fraction < 1) lines_[k] += "  ETA " + ClockText(elapsed * (1 - fraction) / fraction);
    Draw(false);
  }

  void Finish(std::size_t k, bool written) {
    std::lock_guard lock(mutex_);
    // Draw may not have run yet, and away from a terminal it doesn't run at all, so the flags get
    // their size here too. Resizing to the same length keeps those already set.
    finished_.resize(lines_.size());
    finished_[k] = true;
    // An input can fail before its first step, as a DPG file does in ConvertVideo. Its line must
    // still count as started, or the failure would not be drawn.
    started_ = std::max(started_, k + 1);
    lines_[k] = names_[k] + (written ? "  done." : "  failed.");
    if (terminal_) Draw(true);
  }

 private:
  // The caller holds mutex_. A redraw skipped for time loses nothing, since the new text stays in
  // lines_ and the next draw shows it.
  void Draw(bool now) {
    const auto time = TClock::now();
    if (!now && time - last_drawn_ < std::chrono::milliseconds(100)) return;
    last_drawn_ = time;
    finished_.resize(lines_.size());
    std::string text;
    // Moves the cursor up to the first line of the block. Terminals take a count of 0 as 1, so
    // with no block the sequence is left out; it would overwrite a final line.
    if (block_lines_ > 0) text += "\x1b[" + std::to_string(block_lines_) + "F";
    // The erase after the text removes the tail of a longer earlier line. The newline leaves the
    // cursor below the block, where the next move up starts counting.
    for (std::size_t k = block_start_; k < started_; ++k) text += "\r" + lines_[k] + "\x1b[K\n";
    block_lines_ = started_ - block_start_;
    while (block_start_ < started_ && finished_[block_start_]) {
      ++block_start_;
      --block_lines_;
    }
    Put(text);
  }

  // Called with mutex_ held, so the output of two threads doesn't mix.
  void Put(const std::string& text) {
    std::fputs(ToNativeText(text).c_str(), err_);
    std::fflush(err_);
  }

  std::FILE* err_;
  bool terminal_;
  // Guards the members that change after construction. This includes finished_: a vector of bool
  // packs its flags, so even writes to different indices would collide without the lock.
  std::mutex mutex_;
  std::vector<std::string> names_;
  std::vector<std::string> lines_;
  std::vector<bool> finished_;
  std::map<std::size_t, TClock::time_point> encode_start_;
  std::size_t started_ = 0;      // inputs started: 0 to started_ - 1
  std::size_t block_start_ = 0;  // the first line that is drawn again
  std::size_t block_lines_ = 0;  // lines drawn from block_start_ on
  TClock::time_point last_drawn_{};
};

// What became of one input. A set result means the file was written; RunConvert goes by that and
// not by whether error is empty.
struct TOutcome {
  std::string output;
  std::optional<TConvertResult> result;
  std::string error;
};

// At most 16 at a time: each job holds two temporaries and its output's,
// and a fatal signal removes up to 64 (they are kept where a signal
// handler may read them).
constexpr int kMostJobs = 16;

// Converts input k and turns a failure into text. An exception that left a thread's function would
// end the whole program, so it is caught here.
TOutcome ConvertOne(const std::string& input, const std::string& output, const TConvertOptions& options,
                    std::size_t k, TProgressBoard& board) {
  TOutcome outcome{output, std::nullopt, {}};
  try {
    outcome.result = ConvertVideo(
        input, output, options, [&](const std::string& step) { board.Step(k, step); },
        [&](double fraction, double fps, double speed) { board.Encoding(k, fraction, fps, speed); });
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  // Reached on success and on failure alike. Without it the board's block could not move past this
  // line.
  board.Finish(k, outcome.result.has_value());
  return outcome;
}

// Runs the inputs jobs at a time, a thread each; the outcomes in the
// inputs' order.
std::vector<TOutcome> ConvertAll(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                                 const TConvertOptions& options, int jobs, std::FILE* err) {
  TProgressBoard board(err, inputs);
  // Sized before the threads start, so the elements stay where they are and threads can fill
  // different ones without a lock.
  std::vector<TOutcome> outcomes(inputs.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic increment hands out each index once, and a thread that is done early takes the
    // next one, so a long video doesn't hold up the rest. Each thread stops at its first index
    // past the end.
    for (std::size_t k; (k = next++) < inputs.size();)
      outcomes[k] = ConvertOne(inputs[k], outputs[k], options, k, board);
  };
  std::vector<std::thread> threads;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(jobs), inputs.size());
  // Starts at 1 because the calling thread works too: 4 jobs for 10 inputs make 3 new threads.
  for (std::size_t t = 1; t < count; ++t) threads.emplace_back(work);
  work();
  // The threads use the board, the counter and the outcomes by reference, so they must end before
  // this function returns.
  for (std::thread& thread : threads) thread.join();
  return outcomes;
}

// What was asked for beyond the defaults: ", from 1:05.00, two passes, ...".
std::string SummaryExtras(const encoder::TEncodeResult& e) {
  std::string text;
  char number[96];
  if (e.part_start) {
    std::snprintf(number, sizeof number, ", from %.3f s", *e.part_start);
    text += number;
  }
  if (e.passes == 2) text += ", two passes";
  // Needs both measurements. With just the first, the summary says nothing of loudness, while
  // ConvertJson still gives it with a null "after".
  if (e.loudness_before && e.loudness_after) {
    std::snprintf(number, sizeof number, ", loudness %.1f -> %.1f LUFS%s", *e.loudness_before, *e.loudness_after,
                  e.limited ? " (peaks limited)" : "");
    text += number;
  }
  return text;
}

// A track's text is used as it stands; a file is shortened to its name without the folder. Text
// starting with "track " is taken for a track.
std::string SubtitlesText(const TConvertResult& r) {
  if (!r.subtitles) return "";
  return ", subtitles " + (r.subtitles->rfind("track ", 0) == 0 ? *r.subtitles : EscapedText(ExtractFileName(*r.subtitles)));
}

std::string SummaryLine(const TConvertResult& r) {
  char text[160];
  // The fixed buffer holds numbers and the version's name. Paths and warnings of unknown length
  // are joined as strings outside it. The text opens with the bracket that closes the file size.
  std::snprintf(text, sizeof text, "): %s, %d frames at %.3f fps, %.1f s", r.mux.version->name,
                r.mux.header.TotalFrame, r.encoded.fps, r.encoded.duration_seconds);
  return "Wrote " + EscapedText(r.mux.output_path) + " (" + SizeText(r.mux.file_size) + text + SummaryExtras(r.encoded) + SubtitlesText(r) +
         (r.encoded.source_has_audio ? "" : ", silent audio (the video has none)") + ".\n";
}

}  // namespace

int JobsValue(const TCommandLine& command_line) {
  // hardware_concurrency returns 0 when the number of cores is unknown, which becomes 1 here; 32
  // cores give 16. RunConvert lowers the number further when there are fewer inputs.
  if (!command_line.Value("--jobs"))
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, unsigned{kMostJobs}));
  return NumberValue(command_line, "--jobs", 1, kMostJobs);
}

// Names the output of every input, in the same order, so that outputs[k] belongs to inputs[k]. It
// throws when there are no inputs, which RunConvert relies on for a job count of at least 1.
std::vector<std::string> OutputsOf(const TCommandLine& command_line) {
  const std::vector<std::string>& inputs = command_line.operands;
  if (inputs.empty()) throw EUsageError("give the videos to convert, or --mux VIDEO AUDIO, or --repair FILE");
  if (command_line.Value("-o") && inputs.size() != 1) throw EUsageError("-o takes a single input");
  const std::optional<std::string> outdir = command_line.Value("--outdir");
  if (outdir && command_line.Value("-o")) throw EUsageError("-o and --outdir exclude each other");
  if (outdir) {
    std::error_code error;
    // The system's error is reported when there is one. Otherwise the reason is chosen here: not a
    // directory for an existing file, no such entry for the rest.
    if (!std::filesystem::is_directory(FileSystemPath(*outdir), error))
      throw EFOpenError(*outdir, error ? error.value() : (FileExists(*outdir) ? ENOTDIR : ENOENT));
  }
  std::vector<std::string> outputs;
  std::map<std::filesystem::path, std::string> taken;
  for (const std::string& input : inputs) {
    // The input's folder is dropped: with --outdir out, a/x.avi becomes out/x.dpg, and so would
    // b/x.mkv, which the check below refuses.
    if (outdir)
      outputs.push_back(*outdir + "/" + ExtractFileName(DefaultConvertOutput(input)));
    else
      outputs.push_back(command_line.Value("-o").value_or(DefaultConvertOutput(input)));
    // The same file, however its names are spelled.
    std::error_code ignored;
    // The output need not exist yet: weakly_canonical resolves the part of the path that does,
    // links included, and tidies the rest.
    const std::filesystem::path place_of_output = std::filesystem::weakly_canonical(
        FileSystemPath(AbsolutePath(outputs.back())), ignored);
    // emplace leaves an existing entry alone, so place->second is the earlier input that claimed
    // this output. Two jobs writing one file would otherwise overwrite each other's work.
    const auto [place, added] = taken.emplace(place_of_output, input);
    if (!added)
      throw EUsageError(place->second + " and " + input + " would both be written to " + outputs.back());
  }
  return outputs;
}

// Threads of their own would only contend for the cores.
void ShareCores(TConvertOptions& options, int jobs) {
  // With 8 cores and 3 jobs each encoder gets 8 / 3 = 2 threads. An unknown core count of 0 is
  // raised to 1. A single job keeps the encoder's own setting.
  if (jobs > 1)
    options.encode.threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / jobs);
}

TConvertResult ConvertVideo(const std::string& input, const std::string& output, const TConvertOptions& options,
                            const TStepProc& step, const encoder::TEncodeProgress& progress) {
  // IsDPGFile is also false for a missing or unreadable file, so those go on to ConvertToDPG and
  // fail there.
  if (IsDPGFile(input))
    throw Exception("Cannot convert file \"" + input + "\". It is a DPG file already (repair it with --repair).");
  return ConvertToDPG(input, output, options, step, progress);
}

namespace {

// Layer II takes 32, 48, 56 and 80 kbit/s only for one channel, 224 and
// above only for two; a source's channels are not known here, so the
// one-channel rates need --mono.
void CheckAudioBitrate(const encoder::TEncodeOptions& e) {
  // The sample rate decides which set of Layer II bitrates applies, so the rate must have been
  // checked against the supported ones before this call.
  const int version = mpeg::Layer2Version(e.audio_rate);
  if (mpeg::IsLayer2BitrateAllowed(version, e.audio_kbps, e.mono)) return;
  std::string message = "--audio-kbps " + std::to_string(e.audio_kbps) + " is no MPEG audio Layer II rate " +
                        (e.mono ? "for mono" : "for stereo") + " at " + std::to_string(e.audio_rate) + " Hz: " +
                        mpeg::Layer2BitrateText(version, e.mono);
  // Adds a hint when --mono alone would make the bitrate valid, as with 56 kbit/s at 44100 Hz.
  if (!e.mono && mpeg::IsLayer2BitrateAllowed(version, e.audio_kbps, true))
    message += " (" + std::to_string(e.audio_kbps) + " only with --mono)";
  throw EUsageError(message);
}

}  // namespace

// Fills in the fields whose options were given and leaves the others at their defaults. No file is
// opened here, so conflicts between options show up at once. The order matters where a check reads
// a field set above it.
TConvertOptions ConvertOptionsOf(const TCommandLine& command_line) {
  RefuseOptions(command_line, "videos", {"--frames", "--in-place"});
  TConvertOptions options;
  encoder::TEncodeOptions& e = options.encode;
  auto text = [&](const char* option) { return command_line.Value(option); };
  if (text("--fps")) e.fps = NumberValue(command_line, "--fps", 1.0, 60.0);
  if (text("--aspect")) {
    e.aspect = *text("--aspect");
    if (e.aspect != "fit" && e.aspect != "stretch" && e.aspect != "crop")
      throw EUsageError("invalid argument '" + e.aspect + "' for '--aspect' (fit, stretch or crop)");
  }
  if (text("--gop")) e.gop = NumberValue(command_line, "--gop", 1, 1000);
  if (text("--bframes")) e.bframes = NumberValue(command_line, "--bframes", 0, 4);
  if (text("--video-kbps")) e.video_kbps = NumberValue(command_line, "--video-kbps", 16, 20000);
  if (text("--passes")) e.passes = NumberValue(command_line, "--passes", 1, 2);
  if (text("--size")) {
    options.file_size = ParseByteSize(*text("--size"));
    if (!options.file_size)
      throw EUsageError("invalid argument '" + *text("--size") + "' for '--size' (bytes, or with K, M or G)");
    if (text("--video-kbps")) throw EUsageError("--size and --video-kbps exclude each other: the size sets the rate");
    // A pass count of 1 may be just the default, so an explicit --passes is looked for before
    // refusing. The default is raised to 2 below.
    if (e.passes == 1 && text("--passes")) throw EUsageError("--size needs two passes");
    e.passes = 2;
  }
  // Gives nothing when the option is absent, and throws for text that is no time or a time too
  // long for the encoder.
  auto time = [&](const char* option) -> std::optional<double> {
    if (!text(option)) return std::nullopt;
    const std::optional<double> seconds = ParseTime(*text(option));
    if (!seconds)
      throw EUsageError("invalid argument '" + *text(option) + "' for '" + option +
                        "' (seconds, or [HH:]MM:SS[.mmm])");
    if (*seconds > encoder::kLongestSeconds) {
      char longest[32];
      std::snprintf(longest, sizeof longest, "%.0f", encoder::kLongestSeconds);
      throw EUsageError("invalid argument '" + *text(option) + "' for '" + option + "' (at most " + longest +
                        " seconds, the most that the encoder's clock of microseconds holds)");
    }
    return seconds;
  };
  e.start = time("--start");
  e.duration = time("--duration");
  // The encoder takes a start and a length, so the end is converted: --start 60 --end 90 gives a
  // duration of 30 s. Without --start the end is counted from 0.
  if (const std::optional<double> end = time("--end")) {
    if (e.duration) throw EUsageError("--duration and --end exclude each other");
    if (*end <= e.start.value_or(0)) throw EUsageError("--end must come after --start");
    e.duration = *end - e.start.value_or(0);
  }
  // Written as a negation so that a NaN, for which every comparison is false, is refused too.
  if (e.duration && !(*e.duration > 0)) throw EUsageError("--duration must be above 0");
  options.no_subtitles = command_line.Has("--no-subtitles");
  options.subtitles_file = text("--subtitles");
  if (text("--subtitle-track")) options.subtitle_track = NumberValue(command_line, "--subtitle-track", 0, 1000);
  if (options.no_subtitles && (options.subtitles_file || options.subtitle_track))
    throw EUsageError("--no-subtitles excludes --subtitles and --subtitle-track");
  // ChooseSubtitles looks at the track first, so with both given the named file would be passed
  // over without a word.
  if (options.subtitles_file && options.subtitle_track)
    throw EUsageError("--subtitles and --subtitle-track exclude each other");
  options.subtitle_charset = text("--subtitle-charset");
  if (text("--subtitle-scale")) options.subtitle_scale = NumberValue(command_line, "--subtitle-scale", 0.25, 4.0);
  e.normalize = command_line.Has("--normalize");
  if (text("--loudness")) {
    if (!e.normalize) throw EUsageError("--loudness needs --normalize");
    e.loudness = NumberValue(command_line, "--loudness", -40.0, -5.0);
  }
  // Pictures of the bitrate's share must fit MPEG-1's buffer: a combination
  // that no video can take fails here, before any input is opened.
  const double highest_fps = e.fps.value_or(e.max_fps);
  // The share is the bitrate over the pictures a second: 6000 kbit/s at 30 is 200 kbit, or 25,000
  // bytes, a picture, against a buffer of 40,960. Without --fps the highest rate allowed is
  // assumed. The check also covers a default bitrate combined with a given --fps.
  if (e.video_kbps > encoder::MaxVideoKbps(highest_fps)) {
    char fps[32];
    std::snprintf(fps, sizeof fps, "%g", highest_fps);
    throw EUsageError("--video-kbps " + std::to_string(e.video_kbps) + " is too high for " + fps +
                      " pictures a second: at most " + std::to_string(encoder::MaxVideoKbps(highest_fps)) +
                      " (one picture's share must fit the decoder's buffer of 40 KiB)");
  }
  if (text("--quality")) {
    e.quality = *text("--quality");
    if (e.quality != "fast" && e.quality != "normal" && e.quality != "high")
      throw EUsageError("invalid argument '" + e.quality + "' for '--quality' (fast, normal or high)");
  }
  if (text("--audio-rate")) {
    // The wide range just gets a number out of the text; the list below decides which rates are
    // accepted.
    e.audio_rate = NumberValue(command_line, "--audio-rate", 0, 1000000);
    if (e.audio_rate != 22050 && e.audio_rate != 24000 && e.audio_rate != 32000 && e.audio_rate != 44100 &&
        e.audio_rate != 48000)
      throw EUsageError("invalid argument '" + *text("--audio-rate") +
                        "' for '--audio-rate' (22050, 24000, 32000, 44100 or 48000)");
  }
  if (text("--audio-kbps")) e.audio_kbps = NumberValue(command_line, "--audio-kbps", 1, 1000);
  e.mono = command_line.Has("--mono");
  // Rate, bitrate and channels are valid only in combination, so this comes after all three are
  // set, and runs even when none was given.
  CheckAudioBitrate(e);
  if (text("--audio-track")) e.audio_track = NumberValue(command_line, "--audio-track", 0, 1000);
  if (text("--dpg")) options.version = NumberValue(command_line, "--dpg", 0, 4);
  options.thumbnail_path = text("--thumbnail");
  // The version defaults to 2, so --thumbnail without --dpg is refused as well.
  if (options.thumbnail_path && options.version != 4)
    throw EUsageError("--thumbnail needs --dpg 4: only DPG4 files have a thumbnail");
  return options;
}

// Describes one written file. Values that don't apply, such as subtitles or loudness, are null
// instead of left out, so a reader finds the same keys for every written file.
nlohmann::json ConvertJson(const std::string& input_path, const TConvertResult& r) {
  nlohmann::json json = {{"mode", "convert"}, {"written", true}};
  AddName(json, "input", input_path);
  AddName(json, "file", r.mux.output_path);
  json["file_size"] = r.mux.file_size;
  json["frames"] = r.encoded.pictures;
  json["fps"] = r.encoded.fps;
  json["duration"] = r.encoded.duration_seconds;
  json["video_size"] = r.mux.header.MovieDataSize;
  json["audio_size"] = r.mux.header.AudioDataSize;
  json["audio"] = {{"sample_rate", r.encoded.sample_rate},
                   {"channels", r.encoded.channels},
                   {"from_source", r.encoded.source_has_audio}};
  json["passes"] = r.encoded.passes;
  json["subtitles"] = r.subtitles ? nlohmann::json(*r.subtitles) : nlohmann::json(nullptr);
  // A braced list of pairs that start with a string becomes a JSON object. The duration is that of
  // the encoded part, which may differ from the one asked for.
  json["part"] = r.encoded.part_start
                     ? nlohmann::json{{"start", *r.encoded.part_start}, {"duration", r.encoded.duration_seconds}}
                     : nlohmann::json(nullptr);
  // The first measurement decides whether there is an object at all; the second can be missing on
  // its own and is then null.
  json["loudness"] = r.encoded.loudness_before
                         ? nlohmann::json{{"before", *r.encoded.loudness_before},
                                          {"after", r.encoded.loudness_after ? nlohmann::json(*r.encoded.loudness_after)
                                                                             : nlohmann::json(nullptr)},
                                          {"gain_db", r.encoded.gain_decibels},
                                          {"limited", r.encoded.limited}}
                         : nlohmann::json(nullptr);
  json["header"] = HeaderJson(*r.mux.version, r.mux.header);
  const char* thumbnail = ThumbnailName(r.mux.thumbnail);
  json["thumbnail"] = thumbnail != nullptr ? nlohmann::json(thumbnail) : nullptr;
  // MuxDPG removes a file with an error finding: one that is written passed.
  json["check"] = "passed";
  json["warnings"] = r.encoded.warnings;
  return json;
}

// Runs the whole mode and returns the exit code: 0 when every input was written, 1 when at least
// one failed. Usage errors are not caught here and go to the caller.
int RunConvert(const TCommandLine& command_line, std::FILE* out, std::FILE* err) {
  TConvertOptions options = ConvertOptionsOf(command_line);
  const std::vector<std::string> outputs = OutputsOf(command_line);
  const std::vector<std::string>& inputs = command_line.operands;
  // Capped at the number of inputs before ShareCores divides by it. With 8 cores and 2 inputs, 2
  // jobs get 4 threads each, where 8 jobs would have left them 1.
  const int jobs = std::min(JobsValue(command_line), static_cast<int>(inputs.size()));
  ShareCores(options, jobs);
#if DPG_WITH_ENCODER
  encoder::SilenceLibraryMessages();
#endif
  // Warnings and errors wait until this returns, since text printed earlier would land among the
  // lines that the board redraws.
  const std::vector<TOutcome> outcomes = ConvertAll(inputs, outputs, options, jobs, err);

  bool failed = false;
  nlohmann::json json = nlohmann::json::array();
  std::string text, messages;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const TOutcome& o = outcomes[k];
    if (o.result) {
      for (const std::string& warning : o.result->encoded.warnings)
        messages += "selvik: " + EscapedText(inputs[k] + ": warning: " + warning) + "\n";
      text += SummaryLine(*o.result);
      json.push_back(ConvertJson(inputs[k], *o.result));
    } else {
      failed = true;
      messages += "selvik: " + EscapedText(o.error) + "\n";
      // Shares "mode", "written", "input" and "file" with the entry of a written file, so a reader
      // can test "written" first and then expect "error".
      nlohmann::json failure = {{"mode", "convert"}, {"written", false}};
      AddName(failure, "input", inputs[k]);
      AddName(failure, "file", o.output);
      failure["error"] = o.error;
      json.push_back(failure);
    }
  }
  std::fputs(ToNativeText(messages).c_str(), err);
  std::fflush(err);
  // One input prints a bare object, several an array in the inputs' order. The text summary is
  // left out then; messages have gone to stderr in either case.
  if (command_line.Has("--json"))
    PrintJson(out, json.size() == 1 ? json[0] : json);
  else
    ui::WriteAll(out, text);
  return failed ? 1 : 0;
}

// Tells whether bare file names should be converted: there is no display, and at least one operand
// is an existing file that isn't a DPG file. FileExists is asked as well because IsDPGFile is
// false for a missing file too. A build without the encoder answers false.
bool ConvertWithoutOptions(const TCommandLine& command_line) {
#if DPG_WITH_ENCODER
  if (ui::DisplayAvailable()) return false;
  for (const std::string& input : command_line.operands)
    if (FileExists(input) && !IsDPGFile(input)) return true;
#else
  (void)command_line;
#endif
  return false;
}

}  // namespace dpg::selvik
