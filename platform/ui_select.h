// Chooses the widget set for this process before any window-system object
// exists, and runs a program from its main().
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "options.h"
#include "process.h"
#include "temp_name.h"
#include "text.h"
#include "ui.h"
#include "ui_console.h"

namespace dpg::ui {

// True when DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set and not
// empty; always on Windows.
bool DisplayAvailable();

std::unique_ptr<TWidgetSet> CreateWidgetSet(int& argc, char** argv);

// The command line's arguments in UTF-8, the program's own path first.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// What a program says of itself, and the console modes its options choose.
struct TProgramInfo {
  std::string name;         // "korvan"
  std::string synopsis;     // what follows the name in the usage line
  std::string description;  // one paragraph
  std::vector<TOption> options;  // besides --help and --version
  // Runs the console mode that options chose, with stdout and stderr
  // given; returns the exit status.  Called when one of options was
  // given, or as console_without_options says.
  std::function<int(const TCommandLine&, std::FILE* out, std::FILE* err)> console_mode;
  // Whether a command line without options runs console_mode too, instead
  // of the window (none: never).
  std::function<bool(const TCommandLine&)> console_without_options = nullptr;
  // Told of a usage error, with the command line as far as it could be
  // read, before the error goes to err: a program whose output is a
  // document (JSON) prints one for the failure too (none: nothing).
  std::function<void(const TCommandLine&, const std::string& message, std::FILE* out)>
      usage_error_output = nullptr;
  // Options that ask for the window rather than a console mode ("--window"):
  // given alone they run no console mode.
  std::vector<std::string> window_options = {};
  // Lines that --version adds after the program's name and version (the
  // libraries it is built with); none: nothing.
  std::function<std::string()> version_details = nullptr;
};

// The options every program knows, then the program's own.
std::vector<TOption> KnownOptions(const TProgramInfo& info);
std::string HelpText(const TProgramInfo& info);
std::string VersionText(const TProgramInfo& info);

// The console modes of a command line, without the window: --help,
// --version, a bad option (status 2), or the program's own modes.  Returns
// the exit status, or -1 when the command line asks for the normal run.
int RunConsoleModes(const TProgramInfo& info, const std::vector<std::string>& args,
                    TCommandLine& command_line, std::FILE* out, std::FILE* err);

// Reports a usage error on err (with the hint to --help) and as
// usage_error_output says; returns the exit status 2.
int ReportUsageError(const TProgramInfo& info, const TCommandLine& command_line, std::FILE* out,
                     std::FILE* err, const std::string& message);

// Runs the application of a command line that asked for no console mode:
// given the widget set, the application's arguments (the program's own
// path, then the operands) and the command line; returns the exit status.
using TApplicationRun =
    std::function<int(TWidgetSet& widget_set, std::vector<std::string> args, const TCommandLine& command_line)>;

// The whole of a program's main(): the process set-up, the locale and the
// name of its temporaries, the console modes, or the widget set for this
// process and run_application.  A usage error from it gets status 2; any
// other error that escapes all of it is reported on stderr with status 1.
int ProgramMain(const TProgramInfo& info, const TApplicationRun& run_application, int argc, char** argv);

// The same for a program whose only window is TMainForm.
template <class TMainForm>
int ProgramMain(const TProgramInfo& info, TMainForm*& main_form, int argc, char** argv) {
  return ProgramMain(
      info,
      [&main_form](TWidgetSet& widget_set, std::vector<std::string> args, const TCommandLine&) {
        return RunApplication(widget_set, std::move(args), main_form);
      },
      argc, argv);
}

}  // namespace dpg::ui
