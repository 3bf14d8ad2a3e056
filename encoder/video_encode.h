// Video encoding: libavcodec's MPEG-1 video encoder set up for the
// handheld (256x192, closed GOPs each after a sequence header, its buffer
// limits) at the quality asked for.
#pragma once

#include <string>

#include "encode.h"
#include "ffmpeg_support.h"
#include "picture_layout.h"
#include "two_pass.h"

namespace dpg::encoder {

TCodecPtr OpenVideoEncoder(const TEncodeOptions& options, const TFrameRate& rate, const std::string& input,
                           TTwoPass& two_pass);

}  // namespace dpg::encoder
