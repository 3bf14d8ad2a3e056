// A part of the input (--start, --duration): where it begins on the video
// stream's clock, how many output pictures it has, and the seek that gets
// the reading there without decoding what comes before.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

extern "C" {
#include <libavformat/avformat.h>
}

#include "encode.h"
#include "picture_layout.h"

namespace dpg::encoder {

struct TPart {
  std::optional<std::int64_t> start_pts;  // on the video stream's clock; none: the first picture
  std::int64_t pictures = std::numeric_limits<std::int64_t>::max();  // at the output rate
  double start_seconds = 0;  // from the file's start, as players count

  // Its length at the output rate; none: it runs to the input's end.
  std::optional<double> Seconds(AVRational output_rate) const {
    if (pictures == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    return pictures / av_q2d(output_rate);
  }
};

TPart PlanPart(const AVFormatContext& format, const AVStream& video, const TEncodeOptions& options,
               const TFrameRate& rate);

// Whether the reading seeks to the part's start: it has one, and the input
// has timestamps to seek by.
bool SeeksToPart(const AVFormatContext& format, const TPart& part);
// Seeks to the last key frame at or before the part's start, where the
// container allows; elsewhere reading starts at the beginning and what
// comes before the part is decoded and left out.
void SeekToPart(AVFormatContext& format, const TPart& part);

}  // namespace dpg::encoder
