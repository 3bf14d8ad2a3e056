#include "selvik_program.h"

#include "selvik_modes.h"

namespace dpg::selvik {

ui::TProgramInfo ProgramInfo() {
  return {"selvik", "--mux VIDEO.m1v AUDIO.mp2 [OPTION]...\n  or:  selvik --repair FILE.dpg [OPTION]...\n  or:  selvik [FILE.dpg]",
          "Make a DPG video file from an MPEG-1 video stream and an MPEG audio Layer II\n"
          "stream (--mux), or write a correct DPG file from a broken one (--repair):\n"
          "blocks that start a few bytes off or run past the end, wrong frame counts,\n"
          "sound rates and GOP lists.  Every file written is checked as brelund --check\n"
          "checks it.  Without options FILE is repaired into FILE.fixed.dpg; without\n"
          "FILE, or when FILE names no file, ask for one.",
          {{"--mux", "join VIDEO and AUDIO into VIDEO.dpg"},
           {"--repair", "repair FILE into FILE.fixed.dpg; exit 0 when it needs nothing"},
           {"-o", "write to FILE instead", "FILE"},
           {"--dpg", "the version to write: 0 to 4 (--mux: 2; --repair: the input's)", "N"},
           {"--fps", "the frame rate (--mux: the video's; --repair: the header's)", "RATE"},
           {"--frames", "the frame count (--mux; default: the video's pictures)", "N"},
           {"--thumbnail", "DPG4's thumbnail from a binary PPM image (default: black)", "IMAGE"},
           {"--in-place", "--repair: replace FILE itself once the repair is complete"},
           {"--json", "print what was written or repaired as JSON"}},
          RunConsoleModes};
}

}  // namespace dpg::selvik
