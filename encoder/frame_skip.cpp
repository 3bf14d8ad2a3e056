/*
 * Compares the output slots of a frame and its successor, each time rounded to the nearest slot.
 */
#include "frame_skip.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace dpg::encoder {

bool NeverShown(std::int64_t pts, std::int64_t start_pts, std::int64_t interval, AVRational time_base,
                AVRational output_rate) {
  const auto slot = [&](std::int64_t time) {
    return av_rescale_q_rnd(time - start_pts, time_base, av_inv_q(output_rate), AV_ROUND_NEAR_INF);
  };
  // From 50 to 25 pictures a second, frame 1 (slot 0.5, rounded to 1) shares slot 1 with frame 2.
  return interval > 0 && slot(pts) == slot(pts + interval);
}

}  // namespace dpg::encoder
