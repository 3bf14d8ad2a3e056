// korvan: splits a DPG file into its audio block (.mp2 or .wav) and its
// video block (.m1v).
#include <cstdio>
#include <exception>

#include "korvan_MainWin.h"
#include "text.h"
#include "ui_select.h"

int main(int argc, char** argv) {
  using namespace dpg;
  try {
    InitializeLocale();
    auto widget_set = ui::CreateWidgetSet(argc, argv);
    ui::TApplication application(*widget_set, {argv, argv + argc});
    application.Initialize();
    application.CreateForm(korvan::Main);
    application.Run();
    return application.ExitCode;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvan: %s\n", e.what());
    return 1;
  }
}
