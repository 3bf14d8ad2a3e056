// Reading back what the encoder wrote, with FFmpeg's own decoders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace dpg {

// Calls on_frame for each decoded frame of the file's first stream; a file
// that cannot be opened or decoded fails the test.
void DecodeFile(const std::string& path, const std::function<void(const AVFrame&)>& on_frame);

// The luma plane of each picture of a video file, row after row.
std::vector<std::vector<std::uint8_t>> DecodePictures(const std::string& path);

}  // namespace dpg
