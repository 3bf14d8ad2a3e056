// Where the converter window's view comes from.  On Windows it is built
// into selvik (window/win32/) and given to the widget set here; on Linux
// the desktop module holds it (built from window/qt/), and the tests'
// scripted widget set has one of its own.
#pragma once

#include "ui.h"

namespace dpg::ui {

// Gives widget_set the program's converter view where the program is the
// one to give it; leaves any other widget set as it is.
void ProvideConverterView(TWidgetSet& widget_set);

}  // namespace dpg::ui
