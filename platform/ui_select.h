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

// The whole of a program's main(): the process set-up, the locale and the
// name of its temporaries, the console modes, or the widget set for this
// process, then the application with its main form, given the program's own path and the operands.  An
// error that escapes all of it is reported on stderr with exit status 1.
template <class TMainForm>
int ProgramMain(const TProgramInfo& info, TMainForm*& main_form, int argc, char** argv) {
  try {
    InitializeProcess();
    InitializeLocale();
    SetTempNameProgram(info.name);
    const std::vector<std::string> args = ProgramArguments(argc, argv);
    TCommandLine command_line;
    const int status = RunConsoleModes(info, args, command_line, stdout, stderr);
    if (status >= 0) return status;
    auto widget_set = CreateWidgetSet(argc, argv);
    std::vector<std::string> form_args = {args.empty() ? info.name : args[0]};
    form_args.insert(form_args.end(), command_line.operands.begin(), command_line.operands.end());
    return RunApplication(*widget_set, std::move(form_args), main_form);
  } catch (const EOutputClosed&) {
    EndForClosedOutput();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", info.name.c_str(), ToNativeText(e.what()).c_str());
    return 1;
  }
}

}  // namespace dpg::ui
