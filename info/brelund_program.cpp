/*
 * Describes the brelund program to the shared user interface code: its name, its usage line and
 * its help text.
 */
#include "brelund_program.h"

namespace dpg::brelund {

ui::TProgramInfo ProgramInfo() {
  return {"brelund", "[OPTION]... [FILE.dpg]",
          "Show a report of the header of a DPG video file: its version, frame count and\n"
          "rate, play time, sound, the positions of its blocks and its pixel format.\n"
          "Without FILE, or when FILE names no file, ask for one.",
          {}, nullptr};
}

}  // namespace dpg::brelund
