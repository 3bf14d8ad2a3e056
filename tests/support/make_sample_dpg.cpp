// Writes a DPG file made up of a header, an audio block, a video block and,
// for version 2, a GOP list.
//   make_sample_dpg OUT.dpg [--version N] [--channels N] [--audio-size BYTES]
//                           [--movie-size BYTES] [--gop-size BYTES]
//                           [--movie-fill sequence-headers]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "dpg_fixture.h"

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr,
                 "usage: %s OUT.dpg [--version N] [--channels N] [--audio-size BYTES] "
                 "[--movie-size BYTES] [--gop-size BYTES] [--movie-fill sequence-headers]\n",
                 argv[0]);
    return 2;
  }
  dpg::fixture::TSampleLayout layout;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    unsigned long long value = std::strtoull(argv[i + 1], nullptr, 10);
    if (option == "--version") layout.version = static_cast<int>(value);
    else if (option == "--channels") layout.sound_channels = static_cast<std::int32_t>(value);
    else if (option == "--audio-size") layout.audio_size = value;
    else if (option == "--movie-size") layout.movie_size = value;
    else if (option == "--gop-size") layout.gop_size = value;
    else if (option == "--movie-fill" && std::string(argv[i + 1]) == "sequence-headers")
      layout.movie_all_sequence_headers = true;
    else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  try {
    dpg::fixture::WriteSampleFile(argv[1], layout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
