// Chooses the widget set for this process before any window-system object
// exists.
#pragma once

#include <memory>

#include "ui.h"

namespace dpg::ui {

// True when DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set and not empty.
bool DisplayAvailable();

std::unique_ptr<TWidgetSet> CreateWidgetSet(int& argc, char** argv);

}  // namespace dpg::ui
