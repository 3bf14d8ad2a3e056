// brelund: shows the header report of a DPG file.
#include <cstdio>
#include <exception>

#include "brelund_MainWin.h"
#include "text.h"
#include "ui_select.h"

int main(int argc, char** argv) {
  using namespace dpg;
  try {
    InitializeLocale();
    auto widget_set = ui::CreateWidgetSet(argc, argv);
    ui::TApplication application(*widget_set, {argv, argv + argc});
    application.Initialize();
    application.CreateForm(brelund::Main);
    application.Run();
    return application.ExitCode;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brelund: %s\n", e.what());
    return 1;
  }
}
