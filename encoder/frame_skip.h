// Pictures that need not be decoded: when the output rate is below the
// source's, a frame whose successor falls on the same output slot is
// never shown, and when no other picture refers to it the decoder can skip
// it (libavcodec's skip_frame for non-reference frames).
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

namespace dpg::encoder {

// Whether the frame at pts (a packet's, on the stream's clock) is left out
// of the output: the next frame, one source interval later, rounds to the
// same output slot.  start_pts: the time of slot 0.
bool NeverShown(std::int64_t pts, std::int64_t start_pts, std::int64_t interval, AVRational time_base,
                AVRational output_rate);

}  // namespace dpg::encoder
