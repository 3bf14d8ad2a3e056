// The widget set of a POSIX process: the desktop module when a display is
// there, else the console.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui_console.h"
#include "ui_select.h"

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

std::unique_ptr<TWidgetSet> CreateWidgetSet(int& argc, char** argv) {
  if (DisplayAvailable()) {
    if (auto desktop = LoadDesktopWidgetSet(argc, argv)) return desktop;
  }
  return std::make_unique<TConsoleWidgetSet>();
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(FromNativeText(argv[i]));
  return args;
}

}  // namespace dpg::ui
