// The encoder's one time type: microseconds on the source's clock as its
// players count it, from where the file's clock starts (a file whose
// timestamps start at 10 s shows its first picture at 0).  The part, the
// subtitles of either kind, the breaks and the sound are all placed on it;
// the conversions from and to a stream's own timestamps are here and
// nowhere else.
#pragma once

#include <cstdint>
#include <limits>

extern "C" {
#include <libavformat/avformat.h>
}

namespace dpg::encoder {

using TTime = std::int64_t;  // microseconds
inline constexpr TTime kTimeUnit = AV_TIME_BASE;  // a second
inline constexpr TTime kNoTime = std::numeric_limits<TTime>::min();

inline double ToSeconds(TTime time) { return double(time) / kTimeUnit; }
// A time on a stream's own clock in seconds (0 for none).
double Seconds(std::int64_t time, AVRational time_base);
// Seconds to the clock's microseconds; none when they are past what it holds.
bool FromSeconds(double seconds, TTime& time);

// A file's clock: where it starts, and its streams' timestamps on TTime.
class TSourceClock {
 public:
  TSourceClock() = default;
  // origin: where the file's clock starts, on AV_TIME_BASE (its start_time).
  explicit TSourceClock(std::int64_t origin) : origin_(origin) {}
  // The clock of an opened file (its start time; 0 when it gives none).
  static TSourceClock Of(const AVFormatContext& format);
  // A subtitle file's own clock starts at 0: its times are the video's.
  static TSourceClock FromZero() { return TSourceClock(0); }

  // A stream timestamp (AV_NOPTS_VALUE: kNoTime) as a time.
  TTime FromStream(std::int64_t pts, AVRational time_base) const;
  // A time as a stream timestamp, rounded to the nearest.
  std::int64_t ToStream(TTime time, AVRational time_base) const;
  // A time on the file's own clock (AV_TIME_BASE), as seeks take it.
  std::int64_t ToFile(TTime time) const { return time + origin_; }
  double Seconds(std::int64_t pts, AVRational time_base) const;

  std::int64_t Origin() const { return origin_; }

 private:
  std::int64_t origin_ = 0;
};

// A count of samples at `rate` as a time.
inline TTime SamplesToTime(std::int64_t samples, int rate) { return av_rescale(samples, kTimeUnit, rate); }
// Output picture `slot` at `rate` as a time from the output's start, and back.
inline TTime SlotToTime(std::int64_t slot, AVRational rate) {
  return av_rescale(slot, std::int64_t(kTimeUnit) * rate.den, rate.num);
}

}  // namespace dpg::encoder
