// korvan: splits a DPG file into its audio block (.mp2 or .wav) and its
// video block (.m1v).
#include "korvan_MainWin.h"
#include "korvan_program.h"

int main(int argc, char** argv) {
  return dpg::ui::ProgramMain(dpg::korvan::ProgramInfo(), dpg::korvan::Main, argc, argv);
}
