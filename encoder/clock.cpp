/*
 * Moves times between a stream's own units and the source's clock: the file's origin is subtracted
 * on the way in and added back on the way out.
 */
#include "clock.h"

#include <cmath>

#include "encode.h"

namespace dpg::encoder {

bool FromSeconds(double seconds, TTime& time) {
  // NaN compares false with any limit, so the range test alone would let it through.
  if (!std::isfinite(seconds) || std::fabs(seconds) > kLongestSeconds) return false;
  time = std::llround(seconds * kTimeUnit);
  return true;
}

double Seconds(std::int64_t time, AVRational time_base) {
  return time == AV_NOPTS_VALUE ? 0 : time * av_q2d(time_base);
}

TSourceClock TSourceClock::Of(const AVFormatContext& format) {
  return TSourceClock(format.start_time == AV_NOPTS_VALUE ? 0 : format.start_time);
}

TTime TSourceClock::FromStream(std::int64_t pts, AVRational time_base) const {
  if (pts == AV_NOPTS_VALUE) return kNoTime;
  // Rescaled first, since origin_ is in microseconds: pts 900000 at 1/90000 with origin 10000000
  // gives 0.
  return av_rescale_q(pts, time_base, AV_TIME_BASE_Q) - origin_;
}

std::int64_t TSourceClock::ToStream(TTime time, AVRational time_base) const {
  return av_rescale_q(time + origin_, AV_TIME_BASE_Q, time_base);
}

double TSourceClock::Seconds(std::int64_t pts, AVRational time_base) const {
  // Unqualified, Seconds would name this method and recurse.
  return pts == AV_NOPTS_VALUE ? 0 : encoder::Seconds(pts, time_base) - ToSeconds(origin_);
}

}  // namespace dpg::encoder
