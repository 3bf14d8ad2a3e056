#include "ui_console.h"

#include <unistd.h>

#include <cerrno>

#include "errors.h"
#include "paths.h"
#include "text.h"

namespace dpg::ui {
namespace {

std::string FilterDescriptions(const std::string& filter) {
  std::string descriptions;
  std::size_t start = 0;
  for (bool is_description = true; start <= filter.size(); is_description = !is_description) {
    std::size_t end = filter.find('|', start);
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
  int c;
  while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
  if (c == EOF && line.empty()) return std::nullopt;
  return line;
}

}  // namespace

std::optional<std::string> TypedDialogName(std::string line, const TOpenDialogSettings& settings) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return std::nullopt;
  if (ExtractFileExt(line).empty() && !settings.DefaultExt.empty())
    line += "." + settings.DefaultExt;
  return AbsolutePath(line);
}

TConsoleWidgetSet::TConsoleWidgetSet(std::FILE* in, std::FILE* out, std::FILE* err)
    : in_(in), out_(out), err_(err) {}

void TConsoleWidgetSet::WriteLine(const std::string& line) {
  std::fputs(ToNativeText(line + "\n").c_str(), err_);
  std::fflush(err_);
}

void TConsoleWidgetSet::CreateMainWindow(const TFormDesign& design) { caption_ = design.Caption; }

void TConsoleWidgetSet::SetCaption(const std::string& caption) {
  if (caption == caption_ || has_memo_) return;
  caption_ = caption;
  WriteLine(caption);
}

void TConsoleWidgetSet::SetMemoText(const std::string& text) { memo_text_ = text; }

std::optional<std::string> TConsoleWidgetSet::ExecuteOpenDialog(
    const TOpenDialogSettings& settings) {
  std::string title = settings.Title.empty() ? "Open" : settings.Title;
  if (!isatty(fileno(in_))) {
    WriteLine(title + ": cancelled, standard input is no terminal to ask on");
    return std::nullopt;
  }
  std::fputs(ToNativeText(title + " [" + FilterDescriptions(settings.Filter) + "]: ").c_str(), err_);
  std::fflush(err_);
  auto line = ReadLine(in_);
  if (!line) return std::nullopt;
  return TypedDialogName(FromNativeText(*line), settings);
}

void TConsoleWidgetSet::ShowMessage(const std::string&, const std::string& text) {
  WriteLine(text);
}

void TConsoleWidgetSet::ShowErrorBox(const std::string& caption, const std::string& text) {
  WriteLine(caption + ": " + text);
}

void TConsoleWidgetSet::OnLoopEnded(bool) {
  if (!memo_text_) return;
  const std::string text = ToNativeText(*memo_text_);
  std::fwrite(text.data(), 1, text.size(), out_);
  // The report is the program's result: make sure it arrived, as far as
  // the system tells (a full disk, a closed output, a late NFS error).
  int error = std::fflush(out_) != 0 || std::ferror(out_) ? errno : 0;
  if (error == 0 && out_ == stdout && std::fclose(stdout) != 0) error = errno;
  if (error != 0)
    throw Exception("Cannot write the report to standard output. " +
                    ErrorText(SystemError(error != 0 ? error : EIO)));
}

}  // namespace dpg::ui
