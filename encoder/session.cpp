#include "session.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "bitmap_subtitles.h"
#include "encode_options.h"
#include "errors.h"
#include "loudness.h"
#include "mpeg.h"
#include "paths.h"
#include "subtitles.h"

namespace dpg::encoder {
namespace {

std::atomic<std::int64_t> loudness_plans{0};

// The streams other than the sound left out while it is measured, and
// taken again after.
class TSoundAlone {
 public:
  TSoundAlone(AVFormatContext& format, int sound) : format_(format) {
    for (unsigned k = 0; k < format.nb_streams; ++k) {
      kept_.push_back(format.streams[k]->discard);
      if (int(k) != sound) format.streams[k]->discard = AVDISCARD_ALL;
    }
  }
  ~TSoundAlone() {
    for (unsigned k = 0; k < format_.nb_streams && k < kept_.size(); ++k) format_.streams[k]->discard = kept_[k];
  }
  TSoundAlone(const TSoundAlone&) = delete;
  TSoundAlone& operator=(const TSoundAlone&) = delete;

 private:
  AVFormatContext& format_;
  std::vector<AVDiscard> kept_;
};

// One channel with --mono, or for a mono source; but a mono source at a
// bitrate that Layer II takes only for two channels (224 kbit/s and above)
// is written as two channels of the same sound, at the rate asked for.
int ChannelsFor(const TEncodeOptions& options, const AVStream* sound) {
  if (options.mono) return 1;
  const bool mono_source = sound != nullptr && sound->codecpar->ch_layout.nb_channels == 1;
  const int version = mpeg::Layer2Version(options.audio_rate);
  return mono_source && mpeg::IsLayer2BitrateAllowed(version, options.audio_kbps, true) ? 1 : 2;
}

// Why sound without a loudness was not normalised.
std::string SkippedLoudness(TTime heard) {
  char text[200];
  if (heard < kShortestMeasured)
    std::snprintf(text, sizeof text,
                  "The sound was not normalised: %.2f s of it is too short to measure (its loudness takes %.1f s).",
                  ToSeconds(heard), ToSeconds(kShortestMeasured));
  else
    std::snprintf(text, sizeof text,
                  "The sound was not normalised: it is silence, below the loudness measure's gate of %.0f LUFS.",
                  kLoudnessGate);
  return text;
}

}  // namespace

std::int64_t LoudnessPlansMade() { return loudness_plans; }

TSourceSession::TSourceSession(const std::string& path, const TEncodeOptions& options, const TCancelCheck& cancel)
    : path_(path), audio_track_(options.audio_track) {
  Open();
  rate_ = CheckedFrameRate(options, *input_.video, path);
  part_ = PlanPart(Format(), *input_.video, options, rate_);
  channels_ = ChannelsFor(options, input_.audio);
  duration_ = std::max(0.0, StatedDuration(Format(), *input_.video) - part_.start_seconds);
  if (options.duration) duration_ = std::min(duration_ > 0 ? duration_ : *options.duration, *options.duration);
  if (options.thumbnail_at)
    thumbnail_slot_ = std::llround(*options.thumbnail_at * duration_ * av_q2d(rate_.output));
  subtitles_ = options.subtitles;
  if (subtitles_) PlanSubtitles();
  if (options.normalize && input_.audio == nullptr)
    loudness_skipped_ = "The sound was not normalised: the video has none (the DPG file's is silence).";
  if (options.normalize && input_.audio != nullptr) PlanLoudness(options, cancel);
}

// A track of pictures of the input is read with it from its first packet:
// those read ahead already are read again.  One of text needs libass.
void TSourceSession::PlanSubtitles() {
  if (subtitles_->file == path_) {
    if (AVStream* track = BitmapSubtitleStream(*subtitles_, Format())) {
      track->discard = AVDISCARD_DEFAULT;
      Rewind();
    } else if (!CanBurnSubtitles()) {
      throw Exception("Cannot burn subtitles into \"" + AbsolutePath(path_) + "\": this build draws no subtitles.");
    }
  }
  subtitles_styled_ = IsStyled(*subtitles_, Format());
  subtitle_clock_ = encoder::SubtitleClock(*subtitles_, path_, Format());
}

void TSourceSession::Open(const std::vector<AVDiscard>& discards) {
  input_ = OpenInput(path_, audio_track_);
  for (unsigned k = 0; k < Format().nb_streams && k < discards.size(); ++k) Format().streams[k]->discard = discards[k];
  clock_ = TSourceClock::Of(Format());
  first_ = ReadAhead();
}

// Reads up to the first packets of the video and of the sound, keeping
// what it read for ReadPacket; a sound that starts long after the video
// is not waited for.
TSourceSession::TFirstPackets TSourceSession::ReadAhead() {
  constexpr std::size_t kMostReadAhead = 256;
  read_ahead_.clear();
  read_error_ = 0;
  TFirstPackets first;
  while (!(first.video && (first.sound || input_.audio == nullptr)) && read_ahead_.size() < kMostReadAhead) {
    TPacketPtr packet = NewPacket();
    const int result = av_read_frame(input_.format.get(), packet.get());
    if (result == AVERROR(EAGAIN)) continue;
    if (result < 0) {
      read_error_ = result;
      break;
    }
    const int stream = packet->stream_index;
    const TFirstPacket read{stream, packet->pos, packet->dts, packet->pts, packet->size};
    if (stream == input_.video->index && !first.video) first.video = read;
    if (input_.audio != nullptr && stream == input_.audio->index && !first.sound) first.sound = read;
    read_ahead_.push_back(std::move(packet));
  }
  return first;
}

int TSourceSession::ReadPacket(AVPacket& packet) {
  if (!read_ahead_.empty()) {
    av_packet_move_ref(&packet, read_ahead_.front().get());
    read_ahead_.pop_front();
    return 0;
  }
  if (read_error_ != 0) return std::exchange(read_error_, 0);
  return av_read_frame(input_.format.get(), &packet);
}

// Seeks back to the first packet and checks that it reads it again: by
// its time on its stream, else by its place in the file (a raw stream has
// no times).  Where neither gets there, the input is opened again, so that
// every pass reads the same packets.
void TSourceSession::Rewind() {
  AVFormatContext& format = Format();
  auto back_at = [&](int stream, std::int64_t target, int flags) {
    if (avformat_seek_file(&format, stream, std::numeric_limits<std::int64_t>::min(), target, target, flags) < 0)
      return false;
    return ReadAhead() == first_;
  };
  // The earlier of the two in the file.
  const std::optional<TFirstPacket>& first =
      first_.sound && (!first_.video || first_.sound->position < first_.video->position) ? first_.sound : first_.video;
  if (first) {
    const std::int64_t time = first->dts != AV_NOPTS_VALUE ? first->dts : first->pts;
    if (time != AV_NOPTS_VALUE && back_at(first->stream, time, 0)) return;
    if (first->position >= 0 && !(format.iformat->flags & AVFMT_NO_BYTE_SEEK) &&
        back_at(-1, first->position, AVSEEK_FLAG_BYTE))
      return;
  }
  std::vector<AVDiscard> discards;  // the streams keep their choices
  for (unsigned k = 0; k < format.nb_streams; ++k) discards.push_back(format.streams[k]->discard);
  input_ = {};
  Open(discards);
}

void TSourceSession::PlanLoudness(const TEncodeOptions& options, const TCancelCheck& cancel) {
  ++loudness_plans;
  const std::optional<double> length = part_.Seconds(rate_.output);
  TTime from = 0;
  FromSeconds(part_.start_seconds, from);
  std::optional<TTime> span;
  if (length) span = std::llround(*length * kTimeUnit);
  TTime heard = 0;
  auto measure = [&](const std::string& filters) {
    std::optional<TLoudness> measured;
    {
      const TSoundAlone sound_alone(Format(), input_.audio->index);
      // The packets read ahead are heard too; a seek to a part's start
      // passes them by.
      if (from > 0) DropReadAhead();
      measured = MeasureLoudness(Format(), [this](AVPacket& packet) { return ReadPacket(packet); }, path_,
                                 input_.audio->index, channels_, options.audio_rate, from, span,
                                 filters, cancel, &heard);
    }
    Rewind();
    return measured;
  };
  const std::optional<TLoudness> measured = measure({});
  if (!measured) {
    loudness_skipped_ = SkippedLoudness(heard);
    return;
  }
  const TGain gain = PlanGain(*measured, options.loudness, measure);
  loudness_ = TLoudnessPlan{measured->integrated, gain.decibels, gain.limit, GainFilters(gain)};
}

}  // namespace dpg::encoder
