#include "loudness.h"

#include <algorithm>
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

// ebur128 says this for sound that its gate leaves nothing of.
constexpr double kSilence = -70;
// The limiter holds sample peaks; between samples, after resampling and
// coding, the peak can rise a little more.
constexpr double kLimiterCeiling = -1.5;  // dBFS
constexpr double kLowestLimiterLevel = -6;
// The coding moves peaks a little too: the limited sound is held this far
// below the ceiling.
constexpr double kPeakMargin = 0.3;
constexpr int kLimitedRounds = 2;

double MetadataNumber(const AVFrame& frame, const char* key, double otherwise) {
  const AVDictionaryEntry* entry = av_dict_get(frame.metadata, key, nullptr, 0);
  return entry == nullptr ? otherwise : std::atof(entry->value);
}

}  // namespace

std::optional<TLoudness> MeasureLoudness(const std::string& path, int stream_index, int channels, int sample_rate,
                                         double start, std::optional<double> duration,
                                         const std::string& filters_first) {
  AVFormatContext* context = nullptr;
  CheckOpen(avformat_open_input(&context, NativePath(path).c_str(), nullptr, nullptr), path);
  TFormatPtr format(context);
  CheckRead(avformat_find_stream_info(context, nullptr), path);
  if (stream_index < 0) stream_index = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream_index < 0 || stream_index >= int(context->nb_streams)) return std::nullopt;
  for (unsigned k = 0; k < context->nb_streams; ++k)
    context->streams[k]->discard = int(k) == stream_index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  const AVStream* stream = context->streams[stream_index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return std::nullopt;
  TCodecPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder) throw EOutOfMemory();
  CheckRead(avcodec_parameters_to_context(decoder.get(), stream->codecpar), path);
  decoder->pkt_timebase = stream->time_base;
  CheckRead(avcodec_open2(decoder.get(), codec, nullptr), path);

  const double file_start = FileStart(*context) / double(AV_TIME_BASE);
  const double from = file_start + start;
  const double to = duration ? from + *duration : std::numeric_limits<double>::infinity();
  if (start > 0) {
    const auto target = std::llround(from * AV_TIME_BASE);
    avformat_seek_file(context, -1, std::numeric_limits<std::int64_t>::min(), target, target, 0);
  }

  TAudioFilter measure((filters_first.empty() ? "" : filters_first + ",") + "aresample=" + std::to_string(sample_rate) + ",aformat=sample_fmts=flt:channel_layouts=" +
                           (channels == 1 ? "mono" : "stereo") + ",ebur128=metadata=1:peak=true",
                       stream->time_base, path);
  double integrated = kSilence, peak = 0;
  auto take = [&](AVFrame* frame) {
    integrated = MetadataNumber(*frame, "lavfi.r128.I", integrated);
    peak = std::max(peak, MetadataNumber(*frame, "lavfi.r128.true_peak", 0));
  };
  TPacketPtr packet = NewPacket();
  TFramePtr frame = NewFrame();
  auto decode = [&](const AVPacket* sent) {
    if (avcodec_send_packet(decoder.get(), sent) < 0) return;  // damaged: the encoding says so
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      const double time = frame->best_effort_timestamp == AV_NOPTS_VALUE
                              ? from
                              : frame->best_effort_timestamp * av_q2d(stream->time_base);
      if (time + frame->nb_samples / double(std::max(1, frame->sample_rate)) > from && time < to)
        measure.Filter(frame.get(), take);
      av_frame_unref(frame.get());
    }
  };
  for (bool past_end = false; !past_end;) {
    const int result = av_read_frame(context, packet.get());
    if (result == AVERROR(EAGAIN)) continue;
    if (result < 0) break;
    if (packet->stream_index == stream_index) {
      if (packet->pts != AV_NOPTS_VALUE && packet->pts * av_q2d(stream->time_base) > to + 1) past_end = true;
      decode(packet.get());
    }
    av_packet_unref(packet.get());
  }
  decode(nullptr);
  measure.Filter(nullptr, take);
  if (!(integrated > kSilence)) return std::nullopt;
  return TLoudness{integrated, peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity()};
}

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

std::string GainFilters(const TGain& gain) {
  std::string filters = "aformat=sample_fmts=flt,volume=volume=" + DecimalText(gain.decibels, 3) + "dB:precision=float";
  if (gain.limit)
    filters += ",alimiter=limit=" + DecimalText(std::pow(10.0, gain.limit_level / 20), 4) + ":level=false:latency=true";
  return filters;
}

}  // namespace dpg::encoder
