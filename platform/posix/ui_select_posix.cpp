// The widget set of a POSIX process: the desktop module when a display is
// there, else the console.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "program_module.h"
#include "ui_console.h"
#include "ui_select.h"

namespace dpg::ui {
namespace {

using TCreateQtWidgetSet = TWidgetSet* (*)(int*, char**);

// The desktop widget set from its module beside the program, or nullptr
// (with a word on stderr) when it cannot be had.
std::unique_ptr<TWidgetSet> LoadDesktopWidgetSet(int& argc, char** argv) {
  std::string error;
  void* module = posix::OpenProgramModule(DPG_QT_MODULE_RELATIVE_PATH, "dpg_qt_module_abi", DPG_UI_ABI, error);
  auto create = module != nullptr ? reinterpret_cast<TCreateQtWidgetSet>(
                                        posix::ModuleFunction(module, "dpg_create_qt_widget_set", error))
                                  : nullptr;
  if (create == nullptr) {
    std::fprintf(stderr, "no desktop support: %s; using the console\n", error.c_str());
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
