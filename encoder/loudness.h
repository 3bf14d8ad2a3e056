// Loudness to EBU R128: a sound measured (libavfilter's ebur128: the
// integrated loudness and the true peak), and the gain that brings it to a
// target, with a limiter only where the gain would push the peak above
// -1 dBTP.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace dpg::encoder {

struct TLoudness {
  double integrated = 0;  // LUFS
  double true_peak = 0;   // dBTP
};

// The loudness of the file's audio stream (stream_index; -1: the first),
// heard as `channels` channels at sample_rate (as it is encoded: what the
// resampling leaves out is not heard), from start seconds of the file (as players
// count) for duration seconds (none: to the end).  Nothing when the sound
// is silence (below the measure's gate).
std::optional<TLoudness> MeasureLoudness(const std::string& path, int stream_index, int channels, int sample_rate,
                                         double start, std::optional<double> duration,
                                         const std::string& filters_first = {});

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
