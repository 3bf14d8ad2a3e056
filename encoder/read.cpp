/*
 * Limits how much sound is kept while no picture comes: Keep adds up packet lengths and, past the
 * limit, discards the stream and notes where that began. PictureCame resets the count and returns
 * the skipped stretch; ReadAgain turns the sound back on and gives the timestamp to return to.
 */
#include "read.h"

#include <algorithm>

#include "source.h"

namespace dpg::encoder {

bool TSoundAhead::Keep(const AVPacket& packet, double reading_at) {
  const AVRational time_base = sound_->time_base;
  double length = packet.duration > 0 ? Seconds(packet.duration, time_base) : 0;
  // Without a stated length the step from the previous packet counts, at most one second if
  // timestamps jump.
  if (length == 0 && packet.pts != AV_NOPTS_VALUE && last_pts_ != AV_NOPTS_VALUE)
    length = std::clamp(Seconds(packet.pts - last_pts_, time_base), 0.0, 1.0);
  last_pts_ = packet.pts;
  since_picture_ += length;
  if (since_picture_ <= kMaxSoundAheadSeconds) return true;
  sound_->discard = AVDISCARD_ALL;
  // Only the first packet dropped marks the place; later ones must not move it.
  if (!skipping_) {
    skipped_from_ = reading_at;
    skipped_pts_ = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  }
  skipping_ = true;
  return false;
}

std::optional<std::int64_t> TSoundAhead::ReadAgain() {
  skipping_ = false;
  sound_->discard = AVDISCARD_DEFAULT;
  if (skipped_pts_ == AV_NOPTS_VALUE) return std::nullopt;
  return skipped_pts_;
}

std::optional<std::pair<double, double>> TSoundAhead::PictureCame(double reading_at) {
  since_picture_ = 0;
  if (!skipping_) return std::nullopt;
  skipping_ = false;
  // Forgotten so that the skipped gap isn't counted as the next packet's length.
  last_pts_ = AV_NOPTS_VALUE;
  sound_->discard = AVDISCARD_DEFAULT;
  return std::make_pair(skipped_from_, reading_at);
}

}  // namespace dpg::encoder
