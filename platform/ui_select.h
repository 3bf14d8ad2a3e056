// Chooses the widget set for this process before any window-system object
// exists.
#pragma once

#include <cstdio>
#include <exception>
#include <memory>

#include "process.h"
#include "text.h"
#include "ui.h"

namespace dpg::ui {

// True when DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set and not empty.
bool DisplayAvailable();

std::unique_ptr<TWidgetSet> CreateWidgetSet(int& argc, char** argv);

// The whole of a program's main(): the locale, the widget set for this
// process, then the application with its main form.  An error that escapes
// all of it is reported on stderr with exit status 1.
template <class TMainForm>
int ProgramMain(const char* program_name, TMainForm*& main_form, int argc, char** argv) {
  try {
    InitializeProcess();
    InitializeLocale();
    auto widget_set = CreateWidgetSet(argc, argv);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(FromNativeText(argv[i]));
    return RunApplication(*widget_set, std::move(args), main_form);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program_name, ToNativeText(e.what()).c_str());
    return 1;
  }
}

}  // namespace dpg::ui
