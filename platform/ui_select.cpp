#include "ui_select.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "errors.h"
#include "ui_console.h"

namespace dpg::ui {
namespace {

using TCreateQtWidgetSet = TWidgetSet* (*)(int*, char**);
using TModuleAbi = const char* (*)();

// The folder of the running program.
std::string ProgramFolder() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string program(path, static_cast<std::size_t>(length));
  return program.substr(0, program.rfind('/'));
}

// The desktop widget set from its module beside the program, or nullptr
// (with a word on stderr) when it cannot be had.
std::unique_ptr<TWidgetSet> LoadDesktopWidgetSet(int& argc, char** argv) {
  const std::string module = ProgramFolder() + "/" + DPG_QT_MODULE_RELATIVE_PATH;
  // The module stays loaded for the life of the process.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto create = handle != nullptr ? reinterpret_cast<TCreateQtWidgetSet>(
                                        dlsym(handle, "dpg_create_qt_widget_set"))
                                  : nullptr;
  if (create == nullptr) {
    std::fprintf(stderr, "no desktop support (%s); using the console\n", dlerror());
    return nullptr;
  }
  // A module of another build would call into this program wrongly.
  auto abi = reinterpret_cast<TModuleAbi>(dlsym(handle, "dpg_qt_module_abi"));
  const char* module_abi = abi != nullptr ? abi() : "none";
  if (std::strcmp(module_abi, DPG_UI_ABI) != 0) {
    std::fprintf(stderr,
                 "the desktop module %s is of another build (interface %s, not %s); "
                 "using the console\n",
                 module.c_str(), module_abi, DPG_UI_ABI);
    return nullptr;
  }
  std::unique_ptr<TWidgetSet> widget_set(create(&argc, argv));
  if (!widget_set) std::fprintf(stderr, "the display cannot be reached; using the console\n");
  return widget_set;
}

}  // namespace

bool DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

std::vector<TOption> KnownOptions(const TProgramInfo& info) {
  std::vector<TOption> known = {{"--help", "display this help and exit"},
                                {"--version", "output version information and exit"}};
  known.insert(known.end(), info.options.begin(), info.options.end());
  return known;
}

std::string HelpText(const TProgramInfo& info) {
  std::string text = "Usage: " + info.name + " " + info.synopsis + "\n" + info.description +
                     "\n\nOptions:\n";
  std::size_t width = 0;
  for (const TOption& option : KnownOptions(info)) width = std::max(width, option.name.size());
  for (const TOption& option : KnownOptions(info))
    text += "  " + option.name + std::string(width - option.name.size() + 2, ' ') + option.help +
            "\n";
  text += "\nA file whose name starts with '-' is given as ./-name, or after --.\n";
  return text;
}

std::string VersionText(const TProgramInfo& info) {
  return info.name + " (dpgtools) " + ProjectVersion() + "\n";
}

namespace {

int UsageError(const TProgramInfo& info, std::FILE* err, const std::string& message) {
  std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", info.name.c_str(),
               ToNativeText(message).c_str(), info.name.c_str());
  return 2;
}

}  // namespace

int RunConsoleModes(const TProgramInfo& info, const std::vector<std::string>& args,
                    TCommandLine& command_line, std::FILE* out, std::FILE* err) {
  try {
    command_line = ParseCommandLine(args, KnownOptions(info));
  } catch (const EUsageError& e) {
    return UsageError(info, err, e.Message());
  }
  if (command_line.Has("--help")) {
    WriteAll(out, HelpText(info));
    return 0;
  }
  if (command_line.Has("--version")) {
    WriteAll(out, VersionText(info));
    return 0;
  }
  if (!command_line.options.empty() && info.console_mode) {
    try {
      return info.console_mode(command_line, out, err);
    } catch (const EUsageError& e) {
      return UsageError(info, err, e.Message());
    }
  }
  return -1;
}

std::unique_ptr<TWidgetSet> CreateWidgetSet(int& argc, char** argv) {
  if (DisplayAvailable()) {
    if (auto desktop = LoadDesktopWidgetSet(argc, argv)) return desktop;
  }
  return std::make_unique<TConsoleWidgetSet>();
}

}  // namespace dpg::ui
