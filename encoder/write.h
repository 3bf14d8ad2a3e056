// Writing: what an encoder gives back, into its stream's file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ffmpeg_support.h"
#include "output_file.h"

namespace dpg::encoder {

// Sends a frame (nullptr: the end) to an encoder and writes the packets it
// gives back to out (after_packet is called after each); returns how many.
// input names the video in errors.
std::int64_t EncodeAndWrite(AVCodecContext& encoder, const AVFrame* frame, TOutputFile& out,
                            const std::string& input, const std::function<void()>& after_packet = {});

}  // namespace dpg::encoder
