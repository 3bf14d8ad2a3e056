// selvik: makes DPG files from videos and MPEG streams, and repairs broken ones.
#include "converter_form.h"
#include "selvik_program.h"

int main(int argc, char** argv) {
  return dpg::ui::ProgramMain(dpg::selvik::ProgramInfo(), dpg::selvik::RunSelvikApplication, argc, argv);
}
