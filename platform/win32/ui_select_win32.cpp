// The widget set of a Windows process, and its command line.
#include <windows.h>

#include "ui_select.h"
#include "ui_win32.h"
#include "unicode.h"

namespace dpg::ui {

// Windows always has its desktop: a GUI program shows its windows.
bool DisplayAvailable() { return true; }

std::unique_ptr<TWidgetSet> CreateWidgetSet(int&, char**) {
  return std::make_unique<TWin32WidgetSet>();
}

// The command line split as the programs have always split it: at every
// character from 1 to 32, except inside double quotes, which are dropped;
// no escapes; quoted and unquoted runs that touch make one argument.
std::vector<std::string> SplitCommandLine(std::wstring_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && line[i] >= 1 && line[i] <= 32) ++i;
    if (i >= line.size()) break;
    std::wstring arg;
    bool quoted = false;
    for (; i < line.size() && (quoted || line[i] < 1 || line[i] > 32); ++i) {
      if (line[i] == L'"')
        quoted = !quoted;
      else
        arg += line[i];
    }
    args.push_back(win32::Narrow(arg));
  }
  return args;
}

std::vector<std::string> ProgramArguments(int, char**) {
  return SplitCommandLine(GetCommandLineW());
}

}  // namespace dpg::ui
