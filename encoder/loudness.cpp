/*
 * Measures a sound by decoding it through a libavfilter chain that ends in ebur128, and plans a
 * gain from the result. MeasureLoudness sends packets to the decoder and the frames in range to
 * the filter, keeping the latest loudness and the highest peak. PlanGain turns these into a TGain,
 * and where a limiter is needed has the chain of GainFilters measured through measure_with. A
 * measure moves the format's reading position and doesn't put it back.
 */
#include "loudness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "audio_filter.h"
#include "errors.h"
#include "ffmpeg_support.h"
#include "source.h"
#include "text.h"

namespace dpg::encoder {
namespace {

// The limiter holds sample peaks; between samples, after resampling and
// coding, the peak can rise a little more.
constexpr double kLimiterCeiling = -1.5;  // dBFS
constexpr double kLowestLimiterLevel = -6;
// The coding moves peaks a little too: the limited sound is held this far
// below the ceiling.
constexpr double kPeakMargin = 0.3;
// The correction made in the last round is returned without being measured again.
constexpr int kLimitedRounds = 2;

double MetadataNumber(const AVFrame& frame, const char* key, double otherwise) {
  const AVDictionaryEntry* entry = av_dict_get(frame.metadata, key, nullptr, 0);
  return entry == nullptr ? otherwise : std::atof(entry->value);
}

}  // namespace

std::optional<TLoudness> MeasureLoudness(AVFormatContext& format, const TPacketRead& read, const std::string& path,
                                         int stream_index,
                                         int channels, int sample_rate, TTime from, std::optional<TTime> length,
                                         const std::string& filters_first, const std::function<void()>& cancel,
                                         TTime* heard) {
  if (stream_index < 0) stream_index = av_find_best_stream(&format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // A failed search for the best stream gives a negative error code, which ends here too.
  if (stream_index < 0 || stream_index >= int(format.nb_streams)) return std::nullopt;
  AVStream* const stream = format.streams[stream_index];
  if (avcodec_find_decoder(stream->codecpar->codec_id) == nullptr) return std::nullopt;
  const TCodecPtr decoder = OpenDecoder(stream, path, 1);
  const TSourceClock clock = TSourceClock::Of(format);
  const TTime to = length ? from + *length : std::numeric_limits<TTime>::max();
  if (from > 0) {
    const std::int64_t target = clock.ToFile(from);
    // The target is also the latest position allowed, so the seek lands at or before it; decode()
    // drops the frames that end before the range.
    avformat_seek_file(&format, -1, std::numeric_limits<std::int64_t>::min(), target, target, 0);
  }

  // metadata=1 makes ebur128 attach its running figures to the frames, where take() reads them.
  // The resampling comes first so that the measure hears the encoded rate and channels.
  TAudioFilter measure((filters_first.empty() ? "" : filters_first + ",") + "aresample=" +
                           std::to_string(sample_rate) + ",aformat=sample_fmts=flt:channel_layouts=" +
                           (channels == 1 ? "mono" : "stereo") + ",ebur128=metadata=1:peak=true",
                       stream->time_base, path);
  // Starting at the gate makes a sound that never gets a figure end as silence below.
  double integrated = kLoudnessGate, peak = 0;
  std::int64_t samples = 0;
  auto take = [&](AVFrame* frame) {
    samples += frame->nb_samples;
    integrated = MetadataNumber(*frame, "lavfi.r128.I", integrated);
    peak = std::max(peak, MetadataNumber(*frame, "lavfi.r128.true_peak", 0));
  };
  TPacketPtr packet = NewPacket();
  TFramePtr frame = NewFrame();
  auto decode = [&](const AVPacket* sent) {
    if (avcodec_send_packet(decoder.get(), sent) < 0) return;  // damaged: the encoding says so
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      const TTime time = frame->best_effort_timestamp == AV_NOPTS_VALUE
                             ? from
                             : clock.FromStream(frame->best_effort_timestamp, stream->time_base);
      // Whole frames are kept when they overlap the range, so the sound measured can reach past
      // either end by part of a frame. A frame without a timestamp counts as being at the start.
      if (time + SamplesToTime(frame->nb_samples, std::max(1, frame->sample_rate)) > from && time < to)
        measure.Filter(frame.get(), take);
      av_frame_unref(frame.get());
    }
  };
  auto last_check = std::chrono::steady_clock::now();
  for (bool past_end = false; !past_end;) {
    if (cancel) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_check > std::chrono::milliseconds(50)) {
        last_check = now;
        cancel();
      }
    }
    const int result = read ? read(*packet) : av_read_frame(&format, packet.get());
    if (result == AVERROR(EAGAIN)) continue;
    if (result < 0) break;
    if (packet->stream_index == stream_index) {
      const TTime at = clock.FromStream(packet->pts, stream->time_base);
      // Reading goes on for one second past the end, as packets of other times may still follow.
      // Testing length first matters: without one, `to` is the largest TTime and the sum would
      // overflow.
      if (at != kNoTime && length && at > to + kTimeUnit) past_end = true;
      decode(packet.get());
    }
    av_packet_unref(packet.get());
  }
  // The decoder is drained before the filter: its last frames must be in the chain when the null
  // frame ends it.
  decode(nullptr);
  measure.Filter(nullptr, take);
  if (heard != nullptr) *heard = SamplesToTime(samples, sample_rate);
  // Written as a negation so that NaN counts as silence too.
  if (!(integrated > kLoudnessGate)) return std::nullopt;
  // The filter gives the peak as a linear amplitude: 0.5 becomes about -6 dBTP.
  return TLoudness{integrated, peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity()};
}

std::optional<TLoudness> MeasureFileLoudness(const std::string& path, int channels, int sample_rate) {
  TInput input = OpenSoundFile(path);
  return MeasureLoudness(*input.format, {}, path, input.audio->index, channels, sample_rate, 0, std::nullopt);
}

// For a target of -16, a sound at -23 LUFS with a peak of -3 dBTP gets +7 dB; its peak would reach
// +4, so it is limited. If that measures -16.8 LUFS and -1.0 dBTP, it is 0.8 short and 0.3 over
// the -1.3 aimed at: the gain becomes 7.8 dB and the limiter's level -1.8 dBFS.
TGain PlanGain(const TLoudness& measured, double target,
               const std::function<std::optional<TLoudness>(const std::string& filters)>& measure_with) {
  TGain gain;
  gain.decibels = target - measured.integrated;
  gain.limit = measured.true_peak + gain.decibels > kTruePeakCeiling;
  gain.limit_level = kLimiterCeiling;
  for (int round = 0; gain.limit && round < kLimitedRounds; ++round) {
    const std::optional<TLoudness> limited = measure_with(GainFilters(gain));
    if (!limited) break;
    const double short_by = target - limited->integrated;
    const double over_peak = limited->true_peak - (kTruePeakCeiling - kPeakMargin);
    if (std::fabs(short_by) < 0.3 && over_peak <= 0) break;
    gain.decibels += short_by;
    if (over_peak > 0) gain.limit_level = std::max(kLowestLimiterLevel, gain.limit_level - over_peak);
  }
  return gain;
}

// Float samples let the gain pass full scale without clipping before the limiter. alimiter takes a
// linear limit: -1.5 dBFS is about 0.8414. level=false stops it from raising the limited sound
// back up, and latency=true makes up for its look-ahead delay.
std::string GainFilters(const TGain& gain) {
  std::string filters = "aformat=sample_fmts=flt,volume=volume=" + DecimalText(gain.decibels, 3) + "dB:precision=float";
  if (gain.limit)
    filters += ",alimiter=limit=" + DecimalText(std::pow(10.0, gain.limit_level / 20), 4) + ":level=false:latency=true";
  return filters;
}

}  // namespace dpg::encoder
