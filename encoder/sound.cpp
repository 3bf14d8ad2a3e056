#include "sound.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "errors.h"
#include "read.h"

namespace dpg::encoder {
namespace {

// Sound kept while the first picture is decoded: as much as is read ahead
// of the pictures, and what the file interleaves before them (a still
// picture may come out of its decoder only at the end of the input, after
// all of that).
constexpr double kMaxWaitingSeconds = kMaxSoundAheadSeconds + 5;

double FrameSeconds(const AVFrame& frame) { return double(frame.nb_samples) / std::max(1, frame.sample_rate); }

}  // namespace

TSampleBuffer::TSampleBuffer(AVSampleFormat format, int channels)
    : format_(format), channels_(channels), planes_(av_sample_fmt_is_planar(format) ? channels : 1, nullptr) {}

std::uint8_t** TSampleBuffer::Reserve(int samples) {
  if (samples > capacity_) {
    int line_size = 0;
    const int size = av_samples_get_buffer_size(&line_size, channels_, samples, format_, 1);
    if (size < 0) throw EOutOfMemory();
    bytes_.resize(std::size_t(size));
    av_samples_fill_arrays(planes_.data(), &line_size, bytes_.data(), channels_, samples, format_, 1);
    capacity_ = samples;
  }
  return planes_.data();
}

std::vector<std::uint8_t*> TSampleBuffer::After(std::uint8_t* const* planes, int samples) const {
  const bool planar = av_sample_fmt_is_planar(format_);
  const std::size_t step = std::size_t(samples) * av_get_bytes_per_sample(format_) * (planar ? 1 : channels_);
  std::vector<std::uint8_t*> moved(planes_.size());
  for (std::size_t k = 0; k < moved.size(); ++k) moved[k] = planes[k] + step;
  return moved;
}

TSoundPath::TSoundPath(const std::string& input, const TEncodeOptions& options, int channels,
                       AVRational stream_time_base, TTimestampBreaks& breaks, TOutputFile& out)
    : input_(input),
      rate_(options.audio_rate),
      channels_(channels),
      stream_time_base_(stream_time_base),
      breaks_(breaks),
      encoder_(OpenSoundEncoder(options, channels, out, input)),
      frame_samples_(encoder_->FrameSamples()),
      format_(encoder_->SampleFormat()),
      fifo_(av_audio_fifo_alloc(format_, channels, frame_samples_)),
      frame_(NewFrame()),
      converted_(format_, channels),
      silence_(format_, channels) {
  if (!fifo_) throw EOutOfMemory();
  frame_->format = format_;
  frame_->nb_samples = frame_samples_;
  frame_->sample_rate = rate_;
  av_channel_layout_default(&frame_->ch_layout, channels);
  if (av_frame_get_buffer(frame_.get(), 0) < 0) throw EOutOfMemory();
  av_samples_set_silence(silence_.Reserve(frame_samples_), 0, frame_samples_, channels, format_);
}

void TSoundPath::Start(std::int64_t start) {
  start_ = start;
  started_ = true;
  for (TFramePtr& frame : waiting_) Place(frame.get());
  waiting_.clear();
}

void TSoundPath::Take(AVFrame* frame) {
  if (started_) return Place(frame);
  waiting_.push_back(NewFrame());
  av_frame_move_ref(waiting_.back().get(), frame);
  // Sound that far ahead of the first picture would be left out anyway.
  waiting_seconds_ += FrameSeconds(*waiting_.back());
  while (waiting_seconds_ > kMaxWaitingSeconds && waiting_.size() > 1) {
    waiting_seconds_ -= FrameSeconds(*waiting_.front());
    waiting_.pop_front();
  }
}

void TSoundPath::EncodeUntil(std::int64_t until) {
  until_ = until;
  while (Available() >= frame_samples_ && (frames_ + 1) * frame_samples_ <= until) EncodeFrame();
}

void TSoundPath::SilenceUntil(std::int64_t until) {
  until_ = until;
  if (placed_ < until) PushSilence(until - placed_);
  EncodeUntil(until);
}

void TSoundPath::Finish(std::int64_t length) {
  until_ = 0;  // from here on frames are encoded one by one
  if (resampler_) Convert(nullptr, 0);
  const std::int64_t frames = std::max<std::int64_t>(1, (length + frame_samples_ / 2) / frame_samples_);
  while (frames_ < frames) {
    const std::int64_t have = Available();
    if (have < frame_samples_) PushSilence(frame_samples_ - have);
    EncodeFrame();
  }
  encoder_->Encode(nullptr);
}

void TSoundPath::Place(AVFrame* frame) {
  const std::int64_t cursor = placed_ - drop_;  // where the next sample lands
  if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
    std::int64_t position =
        av_rescale_q(frame->best_effort_timestamp, stream_time_base_, {1, rate_}) - start_ + shift_;
    if (placed_any_) position = ThroughBreaks(frame->best_effort_timestamp, position, cursor);
    // The first frame is placed exactly; later ones only when they jump
    // (a gap, an overlap), not for the jitter of rounded timestamps.
    const std::int64_t jump = std::llabs(position - cursor);
    if (!placed_any_ || jump > rate_ / 20) {
      if (!placed_any_ && position > 0) {
        leading_silence_ = position;  // nothing is placed yet: none of it needs memory
        placed_ = position;
      } else if (position >= placed_) {
        PushSilence(position - placed_);
        drop_ = 0;
      } else {
        drop_ = placed_ - position;
      }
    }
  }
  placed_any_ = true;
  if (!sound_from_) sound_from_ = placed_;
  Resampler(frame);
  Convert(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
  breaks_.Reached(TStreamKind::Sound, double(placed_) / rate_);
}

// The frame's position after a break in the timestamps (one the pictures
// met, or a new one): shifted as the pictures are, or straight after the
// sound before it.
std::int64_t TSoundPath::ThroughBreaks(std::int64_t pts, std::int64_t position, std::int64_t cursor) {
  const bool hole_known = std::exchange(hole_known_, false) && position > cursor;
  const bool jumps = position > cursor + std::llround(kBreakAheadSeconds * rate_) ||
                     position < cursor - std::llround(kBreakBackSeconds * rate_);
  if (!jumps) return position;
  const double source = pts * av_q2d(stream_time_base_);
  const TTimestampBreaks::TDecision decision =
      breaks_.Jump(TStreamKind::Sound, source, double(position) / rate_, double(cursor) / rate_, hole_known);
  if (decision.outcome == TTimestampBreaks::TOutcome::Hole) {
    // The pictures come at least this far (one of theirs ended the hole):
    // its silence goes out as it is made.
    if (hole_known) until_ = std::max(until_, position);
    return position;
  }
  const std::int64_t shifted =
      decision.outcome == TTimestampBreaks::TOutcome::New ? cursor : std::llround((source + decision.shift) * rate_);
  shift_ += shifted - position;
  return shifted;
}

// The resampler for the frame's format, made anew when that changes.
void TSoundPath::Resampler(const AVFrame* frame) {
  TChannelLayout layout;
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&layout.value, frame->ch_layout.nb_channels);
  else if (av_channel_layout_copy(&layout.value, &frame->ch_layout) < 0)
    throw EOutOfMemory();
  const bool same = resampler_ && frame->format == in_format_ && frame->sample_rate == in_rate_ &&
                    av_channel_layout_compare(&layout.value, &in_layout_.value) == 0;
  if (same) return;
  if (resampler_) Convert(nullptr, 0);  // what the old one holds
  TChannelLayout out_layout;
  av_channel_layout_default(&out_layout.value, channels_);
  SwrContext* context = nullptr;
  CheckStep(swr_alloc_set_opts2(&context, &out_layout.value, format_, rate_, &layout.value,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr),
            input_, "Setting up the resampler");
  resampler_.reset(context);
  CheckStep(swr_init(context), input_, "Setting up the resampler");
  std::swap(in_layout_.value, layout.value);
  in_format_ = frame->format;
  in_rate_ = frame->sample_rate;
}

// Resamples count input samples (none: the resampler's remainder) onto the
// time line.
void TSoundPath::Convert(const std::uint8_t** input, int count) {
  const int room = swr_get_out_samples(resampler_.get(), count);
  if (room <= 0) return;
  std::uint8_t** target = converted_.Reserve(room);
  const int made = swr_convert(resampler_.get(), target, room, input, count);
  CheckStep(made, input_, "Resampling");
  const int dropped = static_cast<int>(std::min<std::int64_t>(drop_, made));
  drop_ -= dropped;
  Push(converted_.After(target, dropped).data(), made - dropped);
}

// Silence in gaps and at the end; a late start's silence is
// leading_silence_ instead.  A long gap goes out as it is made, as far as
// the pictures have come.
void TSoundPath::PushSilence(std::int64_t samples) {
  std::uint8_t** silence = silence_.Reserve(frame_samples_);
  for (; samples > 0; samples -= frame_samples_) {
    Push(silence, static_cast<int>(std::min<std::int64_t>(samples, frame_samples_)));
    EncodeUntil(until_);
  }
}

void TSoundPath::Push(std::uint8_t* const* data, int samples) {
  if (samples <= 0) return;
  if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(const_cast<std::uint8_t**>(data)), samples) < samples)
    throw EOutOfMemory();
  placed_ += samples;
}

void TSoundPath::EncodeFrame() {
  CheckStep(av_frame_make_writable(frame_.get()), input_, "Encoding the audio");
  const int silent = static_cast<int>(std::min<std::int64_t>(leading_silence_, frame_samples_));
  av_samples_set_silence(frame_->extended_data, 0, silent, channels_, format_);
  leading_silence_ -= silent;
  std::vector<std::uint8_t*> rest = converted_.After(frame_->extended_data, silent);
  av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(rest.data()), frame_samples_ - silent);
  frame_->pts = frames_ * frame_samples_;
  encoder_->Encode(frame_.get());
  ++frames_;
}

}  // namespace dpg::encoder
