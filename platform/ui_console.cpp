/*
 * Plays the window on two streams: captions, progress, boxes and prompts go to err_ as they
 * happen, while the memo's text is only stored and goes to out_ when the loop ends. TStepLines
 * remembers whether the current step's line is still open, and whatever else is written to that
 * stream must end it first. Texts are UTF-8 up to the last call, where Write() and WriteAll()
 * convert them.
 */
#include "ui_console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors.h"
#include "paths.h"
#include "text.h"

namespace dpg::ui {
namespace {

// Takes every second piece between the bars, beginning with the first: "Video|*.avi|All|*.*" gives
// "Video, All". An empty filter gives an empty text.
std::string FilterDescriptions(const std::string& filter) {
  std::string descriptions;
  std::size_t start = 0;
  for (bool is_description = true; start <= filter.size(); is_description = !is_description) {
    std::size_t end = filter.find('|', start);
    // The last piece has no bar after it and runs to the end; start then becomes size + 1, which
    // ends the loop.
    if (end == std::string::npos) end = filter.size();
    if (is_description) {
      if (!descriptions.empty()) descriptions += ", ";
      descriptions += filter.substr(start, end - start);
    }
    start = end + 1;
  }
  return descriptions;
}

std::optional<std::string> ReadLine(std::FILE* in) {
  std::string line;
  // An int, so that EOF stays distinct from the byte 0xFF.
  int c;
  while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
  // Only the end of input with nothing read gives nullopt. An empty line gives an empty string,
  // and a last line without a newline is still returned.
  if (c == EOF && line.empty()) return std::nullopt;
  return line;
}

}  // namespace

namespace {

// A failure of the C library's stream: its errno, which on Windows is no
// system error code.
[[noreturn]] void FailStandardOutput(int error) {
  // A reader that has closed the pipe gets its own exception type, so callers can tell it from a
  // real write failure such as a full disk.
  if (error == EPIPE) throw EOutputClosed();
  throw Exception("Cannot write to standard output. " +
                  ErrorText(std::error_code(error, std::generic_category())));
}

}  // namespace

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void WriteAll(std::FILE* out, const std::string& text) {
  const std::string native = ToNativeText(text);
  std::fwrite(native.data(), 1, native.size(), out);
  // A write that failed inside fwrite() leaves the stream's error flag set, so ferror() finds it
  // even when fflush() has nothing left to write.
  if (std::fflush(out) != 0 || std::ferror(out)) FailStandardOutput(errno);
}

std::optional<std::string> TypedDialogName(std::string line, const TOpenDialogSettings& settings) {
  // Goes before the test for an empty line, so that a lone carriage return counts as empty too.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return std::nullopt;
  // With DefaultExt "avi", "film" becomes "film.avi", while "film.mpg" stays as typed.
  if (ExtractFileExt(line).empty() && !settings.DefaultExt.empty())
    line += "." + settings.DefaultExt;
  return AbsolutePath(line);
}

std::string ProgressLine(const std::string& caption, std::uint64_t done, std::uint64_t total,
                         double seconds) {
  // The division cuts off: 999 of 1000 gives 99, so 100 appears only once done reaches total. A
  // total of 0 counts as finished and avoids dividing by zero.
  const auto percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  char text[64];
  int length = std::snprintf(text, sizeof text, "  %3d%%", percent);
  if (seconds > 0) {
    const double rate = static_cast<double>(done) / seconds;
    static constexpr const char* kUnits[] = {"B/s", "kB/s", "MB/s", "GB/s"};
    double value = rate;
    std::size_t unit = 0;
    // Units step by 1000: 850300000 bytes in one second are divided twice and give "850.3 MB/s".
    // The loop stops at the last unit, so 2.5e12 shows as "2500.0 GB/s".
    for (; value >= 1000 && unit + 1 < std::size(kUnits); ++unit) value /= 1000;
    std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "  %.1f %s",
                  value, kUnits[unit]);
  }
  return caption + text;
}

TConsoleWidgetSet::TConsoleWidgetSet(std::FILE* in, std::FILE* out, std::FILE* err)
    : TConsoleWidgetSet(in, out, err, isatty(fileno(err)) != 0) {}

void TStepLines::Write(const std::string& text) {
  std::fputs(ToNativeText(text).c_str(), stream_);
  // An open line has no newline yet and could otherwise wait in the stream's buffer.
  std::fflush(stream_);
}

void TStepLines::EndLine() {
  if (!line_open_) return;
  line_open_ = false;
  Write("\n");
}

void TStepLines::WriteLine(const std::string& line) {
  EndLine();
  Write(line + "\n");
}

void TStepLines::Step(const std::string& caption) {
  // Here line_open_ stays false, which makes Progress() do nothing for a file or a pipe.
  if (!terminal_) {
    WriteLine(caption);
    return;
  }
  // The line stays open for the step's progress, and ends with the step.
  EndLine();
  Write(caption);
  caption_ = caption;
  line_open_ = true;
  step_start_ = TClock::now();
  // Lets the first progress of the new step be drawn at once, whenever the previous step last
  // drew.
  last_drawn_.reset();
}

void TStepLines::Progress(std::uint64_t done, std::uint64_t total) {
  // Once a message has ended the line, the step's further progress is not shown; the next Step()
  // opens a new line.
  if (!line_open_) return;
  const auto now = TClock::now();
  // Reports at 0, 40 and 120 ms draw the first and the third. A report with done equal to total is
  // never held back, so the line can't stop short of 100%.
  if (done < total && last_drawn_ && now - *last_drawn_ < std::chrono::milliseconds(100)) return;
  last_drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - step_start_).count();
  // Returns to the line's start and erases it, since the new text can be shorter: "999.9 kB/s" may
  // be followed by "1.0 MB/s".
  Write("\r\x1b[K" + ProgressLine(caption_, done, total, seconds));
}

TConsoleWidgetSet::TConsoleWidgetSet(std::FILE* in, std::FILE* out, std::FILE* err,
                                     bool err_is_terminal)
    : in_(in), out_(out), out_is_terminal_(IsTerminal(out)), err_(err, err_is_terminal) {}

// Only remembered, not shown: setting the design's own caption again prints nothing.
void TConsoleWidgetSet::CreateMainWindow(const TFormDesign& design) { caption_ = design.Caption; }

void TConsoleWidgetSet::SetCaption(const std::string& caption) {
  // A repeated caption would look like a new step. With a memo, captions are neither shown nor
  // remembered.
  if (caption == caption_ || has_memo_) return;
  caption_ = caption;
  // caption_ keeps the unescaped text, because the comparison above is with captions as the
  // program gives them.
  err_.Step(EscapedText(caption));
}

void TConsoleWidgetSet::ShowProgress(std::uint64_t done, std::uint64_t total) {
  err_.Progress(done, total);
}

void TConsoleWidgetSet::SetMemoText(const std::string& text) { memo_text_ = text; }

std::optional<std::string> TConsoleWidgetSet::ExecuteOpenDialog(
    const TOpenDialogSettings& settings) {
  std::string title = settings.Title.empty() ? "Open" : settings.Title;
  if (!isatty(fileno(in_))) {
    if (!file_not_found_shown_)
      err_.WriteLine(title + ": cancelled, standard input is no terminal to ask on");
    return std::nullopt;
  }
  // Write() doesn't end a step's open line itself, so without this the prompt would be appended to
  // it.
  err_.EndLine();
  err_.Write(title + " [" + FilterDescriptions(settings.Filter) + "]: ");
  auto line = ReadLine(in_);
  // End of input at the prompt cancels the dialog, as an empty line does.
  if (!line) return std::nullopt;
  return TypedDialogName(FromNativeText(*line), settings);
}

void TConsoleWidgetSet::ShowMessage(const std::string&, const std::string& text) {
  err_.WriteLine(text);
}

void TConsoleWidgetSet::ShowErrorBox(const std::string& caption, const std::string& text) {
  err_.WriteLine(caption + ": " + EscapedText(text));
}

// Why the name is no file, as stat() tells: nothing there (or no way to
// it), or a folder or a device.  The C library's errno, on every system.
void TConsoleWidgetSet::ShowFileNotFound(const std::string& path) {
  struct stat st;
  std::error_code reason;
  // errno is read directly after the failed call, before another call can change it.
  if (stat(NativePath(path).c_str(), &st) != 0)
    reason = std::error_code(errno, std::generic_category());
  else if (S_ISDIR(st.st_mode))
    reason = std::make_error_code(std::errc::is_a_directory);
  else
    reason = make_error_code(TFileErrc::NotRegularFile);
  err_.WriteLine(EscapedText(path) + ": " + ErrorText(reason));
  file_not_found_shown_ = true;
}

void TConsoleWidgetSet::OnLoopEnded(bool) {
  // Comes before the report, which may go to the same terminal and would otherwise continue the
  // step's line.
  err_.EndLine();
  // A memo whose text was never set leaves stdout untouched; one set to an empty text still goes
  // through the checks below.
  if (!memo_text_) return;
  // The report is the program's result: closing stdout also asks for a
  // failure that some file systems report late.
  WriteAll(out_, *memo_text_);
  // Only the process's own stdout is closed; another stream stays open for whoever passed it in.
  // Nothing may be written to stdout after this.
  if (out_ == stdout && std::fclose(stdout) != 0) FailStandardOutput(errno);
}

}  // namespace dpg::ui
