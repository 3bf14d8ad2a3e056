// selvik: makes DPG files from MPEG streams, and repairs broken ones.
#include "selvik_MainWin.h"
#include "selvik_program.h"

int main(int argc, char** argv) {
  return dpg::ui::ProgramMain(dpg::selvik::ProgramInfo(), dpg::selvik::Main, argc, argv);
}
