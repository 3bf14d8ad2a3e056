// Encodes one video into the two streams of a DPG file with the encoder
// library, as the benchmark's measured program:
//   encode_stream INPUT OUT.m1v OUT.mp2 [fast|normal|high]
#include <cstdio>
#include <exception>

#include "encode.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: encode_stream INPUT OUT.m1v OUT.mp2 [fast|normal|high]\n");
    return 2;
  }
  dpg::encoder::TEncodeOptions options;
  if (argc > 4) options.quality = argv[4];
  dpg::encoder::SilenceLibraryMessages();
  try {
    const auto result = dpg::encoder::EncodeToStreams(argv[1], options, argv[2], argv[3]);
    std::printf("%lld pictures at %.3f fps, %lld audio frames at %d Hz\n",
                static_cast<long long>(result.pictures), result.fps,
                static_cast<long long>(result.audio_frames), result.sample_rate);
    for (const auto& warning : result.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
