// brelund: shows the header report of a DPG file.
#include "brelund_MainWin.h"
#include "brelund_program.h"

int main(int argc, char** argv) {
  return dpg::ui::ProgramMain(dpg::brelund::ProgramInfo(), dpg::brelund::Main, argc, argv);
}
