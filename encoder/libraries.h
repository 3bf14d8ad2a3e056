// The libraries that the encoder reads and writes with, for --version.
#pragma once

#include <string>
#include <vector>

namespace dpg::encoder {

struct TLibrary {
  std::string name;     // "FFmpeg", "libass"
  std::string version;  // as the library tells it, or as it was built; empty: unknown
  std::string use;      // what selvik does with it: "text subtitles"
};

// FFmpeg's libraries at their run-time versions, then those built into it
// that selvik relies on (the library that draws text subtitles, the AV1
// decoder), and the other libraries built into this program.  A feature
// whose library is missing is listed with the version "none".
std::vector<TLibrary> Libraries();

}  // namespace dpg::encoder
