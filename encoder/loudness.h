// Loudness to EBU R128: a sound measured (libavfilter's ebur128: the
// integrated loudness and the true peak), and the gain that brings it to a
// target, with a limiter only where the gain would push the peak above
// -1 dBTP.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "clock.h"
#include "ffmpeg_support.h"

namespace dpg::encoder {

struct TLoudness {
  double integrated = 0;  // LUFS
  double true_peak = 0;   // dBTP
};

// The loudness of stream_index (-1: the best audio stream) of format (a
// file opened, read from where it is), heard as `channels` channels at
// sample_rate (as it is encoded: what the resampling leaves out is not
// heard), from `from` on the file's clock for `length` (none: to the end),
// through filters_first.  Nothing when the sound is silence (below the
// measure's gate, or shorter than its first block).  cancel is called
// often; what it throws ends the measure.  heard, when given, is set to the
// length of the sound measured.  path names the file in errors.  read, when
// given, reads format's packets (none: av_read_frame).
using TPacketRead = std::function<int(AVPacket& packet)>;
std::optional<TLoudness> MeasureLoudness(AVFormatContext& format, const TPacketRead& read, const std::string& path,
                                         int stream_index,
                                         int channels, int sample_rate, TTime from, std::optional<TTime> length,
                                         const std::string& filters_first = {},
                                         const std::function<void()>& cancel = {}, TTime* heard = nullptr);

// The shortest sound that has a loudness: the measure's first block.
inline constexpr TTime kShortestMeasured = kTimeUnit * 4 / 10;
// Sound below this (LUFS) is left out of the measure: silence.
inline constexpr double kLoudnessGate = -70;

// The same of a file of its own (an encoded stream), from its start.
std::optional<TLoudness> MeasureFileLoudness(const std::string& path, int channels, int sample_rate);

struct TGain {
  double decibels = 0;
  bool limit = false;  // the peak would pass the ceiling: a limiter follows the gain
  double limit_level = 0;  // dBFS, the limiter's (sample peaks)
};

inline constexpr double kTruePeakCeiling = -1;  // dBTP

// The gain for measured sound.  With a limiter, the limited sound is
// measured again (measure_with: a measure of the source through the
// filters given) and the gain and the limiter's level corrected: the
// limiter takes loudness away, and peaks between samples pass it.
TGain PlanGain(const TLoudness& measured, double target,
               const std::function<std::optional<TLoudness>(const std::string& filters)>& measure_with);

// The filters that apply the gain (libavfilter's chain syntax).
std::string GainFilters(const TGain& gain);

}  // namespace dpg::encoder
