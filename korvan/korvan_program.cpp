/*
 * Supplies the program's name, usage pattern and help text as one value, which main() hands to
 * ProgramMain() with the form pointer.
 */
#include "korvan_program.h"

namespace dpg::korvan {

ui::TProgramInfo ProgramInfo() {
  return {"korvan", "[OPTION]... [FILE.dpg]",
          "Split a DPG video file into its audio block (FILE.mp2, or FILE.wav when the\n"
          "header gives a channel count) and its video block (FILE.m1v), byte for byte,\n"
          "beside it.  Without FILE, or when FILE names no file, ask for one.",
          {}, nullptr};
}

}  // namespace dpg::korvan
