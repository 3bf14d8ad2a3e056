// The entry point of the desktop module, which the programs load only when
// a display is there, so that the console path loads no Qt library.
#include <xcb/xcb.h>

#include <QDir>
#include <QLibraryInfo>
#include <cstdlib>
#include <cstring>

#include "ui_qt.h"

namespace {

// Qt aborts the process when it cannot reach the display; look first.
bool DisplayReachable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const bool chosen = platform != nullptr && *platform != '\0';
  if (chosen && std::strncmp(platform, "xcb", 3) != 0) return true;  // Qt's own choice
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
  }
  if (chosen) return false;  // X11 asked for, and no display named
  // Wayland alone: only with Qt's Wayland plugin, which is then chosen.
  QDir plugins(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
  if (plugins.entryList({"libqwayland*"}).isEmpty()) return false;
  setenv("QT_QPA_PLATFORM", "wayland", 1);
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) dpg::ui::TWidgetSet* dpg_create_qt_widget_set(
    int* argc, char** argv) {
  if (!DisplayReachable()) return nullptr;
  return new dpg::ui::TQtWidgetSet(*argc, argv);
}

// The interface this module was built against; see DPG_UI_ABI in the build.
extern "C" __attribute__((visibility("default"))) const char* dpg_qt_module_abi() {
  return DPG_UI_ABI;
}
