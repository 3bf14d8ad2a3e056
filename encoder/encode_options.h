// The encoder's options checked before anything is opened, and the
// output's picture rate for a source.
#pragma once

#include <string>

#include "encode.h"
#include "ffmpeg_support.h"
#include "picture_layout.h"

namespace dpg::encoder {

// Throws naming input for an option out of its range.
void ValidateOptions(const TEncodeOptions& options, const std::string& input);

// The output's rate for the video stream's, checked against the bitrate.
TFrameRate CheckedFrameRate(const TEncodeOptions& options, const AVStream& video, const std::string& input);

}  // namespace dpg::encoder
