// What every program does with its command line before any window exists.
#include "ui_select.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "errors.h"
#include "ui_console.h"

namespace dpg::ui {

// The parser and the help text both use this list, so an option added to info.options is accepted
// and listed alike.
std::vector<TOption> KnownOptions(const TProgramInfo& info) {
  std::vector<TOption> known = {{"--help", "display this help and exit"},
                                {"--version", "output version information and exit"}};
  known.insert(known.end(), info.options.begin(), info.options.end());
  return known;
}

std::string HelpText(const TProgramInfo& info) {
  std::string text = "Usage: " + info.name + " " + info.synopsis + "\n" + info.description +
                     "\n\nOptions:\n";
  auto usage = [](const TOption& option) {
    return option.argument.empty() ? option.name : option.name + " " + option.argument;
  };
  std::size_t width = 0;
  // The widest usage sets the column. With only the built-in options width is 9, from "--version",
  // so "--help" is followed by 9 - 6 + 2 = 5 spaces. Measuring the same list that is printed keeps
  // the subtraction from wrapping below zero.
  for (const TOption& option : KnownOptions(info)) width = std::max(width, usage(option).size());
  for (const TOption& option : KnownOptions(info))
    text += "  " + usage(option) + std::string(width - usage(option).size() + 2, ' ') +
            option.help + "\n";
  text += "\nA file whose name starts with '-' is given as ./-name, or after --.\n";
  return text;
}

std::string VersionText(const TProgramInfo& info) {
  std::string text = info.name + " (holmvik) " + ProjectVersion() + "\n";
  // Appended as it is, so the details bring their own line ends.
  if (info.version_details) text += info.version_details();
  return text;
}

// The message names what was given, which may hold control characters.
int ReportUsageError(const TProgramInfo& info, const TCommandLine& command_line, std::FILE* out,
                     std::FILE* err, const std::string& message) {
  std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", info.name.c_str(),
               ToNativeText(EscapedText(message)).c_str(), info.name.c_str());
  // Flushed so that the error is out before the callback writes to out.
  std::fflush(err);
  // The callback gets the message unescaped and must do any escaping its own format needs.
  if (info.usage_error_output) info.usage_error_output(command_line, message, out);
  return 2;
}

namespace {

bool IsWindowOption(const TProgramInfo& info, const std::string& option) {
  return std::find(info.window_options.begin(), info.window_options.end(), option) != info.window_options.end();
}

}  // namespace

// A negative status is kept for "go on to the window", so console_mode must not return one:
// ProgramMain would open the window after it.
int RunConsoleModes(const TProgramInfo& info, const std::vector<std::string>& args,
                    TCommandLine& command_line, std::FILE* out, std::FILE* err) {
  try {
    command_line = ParseCommandLine(args, KnownOptions(info));
  } catch (const EUsageError& e) {
    // The strict parse threw before assigning command_line, so a lenient second reading supplies
    // what could be understood.
    return ReportUsageError(info, ParseCommandLineLeniently(args, KnownOptions(info)), out, err, e.Message());
  }
  if (command_line.Has("--help")) {
    WriteAll(out, HelpText(info));
    return 0;
  }
  if (command_line.Has("--version")) {
    WriteAll(out, VersionText(info));
    return 0;
  }
  // all_of is true for an empty list, so a command line without options passes here as well and is
  // told apart below.
  const bool window_options_only =
      std::all_of(command_line.options.begin(), command_line.options.end(),
                  [&](const std::string& option) { return IsWindowOption(info, option); });
  // "--window" alone, if listed in window_options, gives false; together with an option not listed
  // there it gives true. With no options at all, console_without_options decides.
  const bool console = !window_options_only ||
                       (command_line.options.empty() && info.console_without_options &&
                        info.console_without_options(command_line));
  if (console && info.console_mode) {
    try {
      return info.console_mode(command_line, out, err);
    } catch (const EUsageError& e) {
      return ReportUsageError(info, command_line, out, err, e.Message());
    }
  }
  return -1;
}

int ProgramMain(const TProgramInfo& info, const TApplicationRun& run_application, int argc, char** argv) {
  // Declared outside the try so that the usage error handler can still pass on what was parsed.
  TCommandLine command_line;
  try {
    InitializeProcess();
    InitializeLocale();
    SetTempNameProgram(info.name);
    const std::vector<std::string> args = ProgramArguments(argc, argv);
    const int status = RunConsoleModes(info, args, command_line, stdout, stderr);
    if (status >= 0) return status;
    // Reached only when no console mode ran, so --help and --version need no widget set. args was
    // copied earlier, as this call takes argc by reference and may change it.
    auto widget_set = CreateWidgetSet(argc, argv);
    // Only operands follow the program's path; options travel separately in command_line.
    std::vector<std::string> form_args = {args.empty() ? info.name : args[0]};
    form_args.insert(form_args.end(), command_line.operands.begin(), command_line.operands.end());
    return run_application(*widget_set, std::move(form_args), command_line);
  } catch (const EOutputClosed&) {
    EndForClosedOutput();
  } catch (const EUsageError& e) {
    return ReportUsageError(info, command_line, stdout, stderr, e.Message());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", info.name.c_str(), ToNativeText(e.what()).c_str());
    return 1;
  }
}

}  // namespace dpg::ui
