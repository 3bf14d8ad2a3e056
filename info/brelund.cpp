// brelund: shows the header report of a DPG file.
#include "brelund_MainWin.h"
#include "ui_select.h"

int main(int argc, char** argv) {
  return dpg::ui::ProgramMain("brelund", dpg::brelund::Main, argc, argv);
}
