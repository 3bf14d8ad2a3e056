/*
 * Gives the command line's name, usage, help text and two options as one record, and ties in
 * RunConsoleModes, which does the work of --check and --json.
 */
#include "brelund_program.h"

#include "brelund_modes.h"

namespace dpg::brelund {

ui::TProgramInfo ProgramInfo() {
  // The values are matched to TProgramInfo's fields by position, so their order matters.
  return {"brelund", "[OPTION]... [FILE.dpg]...",
          "Show a report of the header of a DPG video file: its version, frame count and\n"
          "rate, play time, sound, the positions of its blocks and its pixel format.\n"
          "Without FILE, or when FILE names no file, ask for one.  --check and --json\n"
          "take any number of FILEs and print to standard output.",
          {{"--check", "check each FILE against its contents; exit 1 if one has an error"},
           {"--json", "print the report (and with --check, the findings) as JSON"}},
          RunConsoleModes};
}

}  // namespace dpg::brelund
