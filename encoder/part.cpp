#include "part.h"

#include <algorithm>
#include <cmath>

#include "source.h"

namespace dpg::encoder {

TPart PlanPart(const AVFormatContext& format, const AVStream& video, const TEncodeOptions& options,
               const TFrameRate& rate) {
  TPart part;
  if (options.start) {
    part.start_seconds = *options.start;
    part.start_pts = TSourceClock::Of(format).ToStream(std::llround(*options.start * kTimeUnit), video.time_base);
  }
  if (options.duration)
    part.pictures = std::max<std::int64_t>(1, std::llround(*options.duration * av_q2d(rate.output)));
  return part;
}

bool SeeksToPart(const AVFormatContext& format, const TPart& part) {
  // A raw stream's frame times are counted from its first frame (the probe
  // found no timestamp to start its clock): a seek by time has nothing to go
  // by (FFmpeg's reads the whole stream looking for a timestamp, fails, and
  // leaves the reading at its end).
  const bool timed = format.start_time != AV_NOPTS_VALUE && !(format.iformat->flags & AVFMT_NOTIMESTAMPS);
  return part.start_pts && part.start_seconds > 0 && timed;
}

void SeekToPart(AVFormatContext& format, const TPart& part) {
  if (!SeeksToPart(format, part)) return;
  const TSourceClock clock = TSourceClock::Of(format);
  const std::int64_t target = clock.ToFile(std::llround(part.start_seconds * kTimeUnit));
  constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();
  if (avformat_seek_file(&format, -1, kEarliest, target, target, 0) >= 0) return;
  // A failed seek may leave the reading anywhere: back to the start.
  avformat_seek_file(&format, -1, kEarliest, clock.Origin(), clock.Origin(), 0);
}

}  // namespace dpg::encoder
