// What a window shows of a source before it is encoded: its duration,
// picture size and rate, and one picture as the handheld's screen will show
// it, made through the encoder's own picture path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encode.h"

namespace dpg::encoder {

struct TSourceInfo {
  double duration_seconds = 0;  // 0 when the container does not tell
  int width = 0;                // the picture's size as stored
  int height = 0;
  double fps = 0;               // the frame rate; 0 when unknown
  int audio_tracks = 0;
  int subtitle_tracks = 0;
};

// Opens input and reads what its container says (no decoding beyond what
// FFmpeg needs to find the streams).  Throws dpg::Exception naming input.
TSourceInfo ProbeSource(const std::string& input);

struct TPreviewFrame {
  std::vector<std::uint8_t> rgb;  // 256x192, 3 bytes a pixel, rows top down
  double seconds = 0;             // the source picture's time shown
};

// The picture of input at seconds (from the file's start, as players
// count; past the end: the last picture) as the encoder makes it with
// options: scaled to 256x192 with options.aspect, the subtitles of
// options.subtitles burned in.  Throws dpg::Exception naming input.
TPreviewFrame RenderPreview(const std::string& input, const TEncodeOptions& options, double seconds);

}  // namespace dpg::encoder
