#include "ui_select.h"

#include <cstdlib>

#include "ui_console.h"

namespace dpg::ui {

bool DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

std::unique_ptr<TWidgetSet> CreateWidgetSet(int&, char**) {
  return std::make_unique<TConsoleWidgetSet>();
}

}  // namespace dpg::ui
