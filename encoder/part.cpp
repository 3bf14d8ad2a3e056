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
    const std::int64_t start = FileStart(format) + std::llround(*options.start * AV_TIME_BASE);
    part.start_pts = av_rescale_q(start, AV_TIME_BASE_Q, video.time_base);
  }
  if (options.duration)
    part.pictures = std::max<std::int64_t>(1, std::llround(*options.duration * av_q2d(rate.output)));
  return part;
}

void SeekToPart(AVFormatContext& format, const TPart& part) {
  if (!part.start_pts || part.start_seconds <= 0) return;
  const std::int64_t target = FileStart(format) + std::llround(part.start_seconds * AV_TIME_BASE);
  // A failed seek (a stream that can't seek) leaves the reading at the start.
  avformat_seek_file(&format, -1, std::numeric_limits<std::int64_t>::min(), target, target, 0);
}

}  // namespace dpg::encoder
