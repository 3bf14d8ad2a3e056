/*
 * Holds one decoded frame back until the next arrives, since only then is it known how many output
 * pictures it covers. Take, Hold and Finish all show it through ShowPending, which draws, encodes
 * and advances next_slot_, so picture numbers run without gaps. Finish comes last because it
 * flushes the encoder.
 */
#include "video_path.h"

#include <algorithm>
#include <cmath>

#include "source.h"
#include "video_encode.h"
#include "write.h"

namespace dpg::encoder {

TVideoPath::TVideoPath(const std::string& input, const TEncodeOptions& options, const TFrameRate& rate,
                       AVStream* stream, const TSourceClock& clock, TTimestampBreaks& breaks, TOutputFile& out,
                       TTwoPass& two_pass)
    : input_(input),
      rate_(rate),
      time_base_(stream->time_base),
      clock_(clock),
      timeline_(stream->time_base, SourceFrameRate(stream), rate.output, &breaks),
      screen_(input, ParseAspectMode(options.aspect), stream),
      encoder_(OpenVideoEncoder(options, rate, input, two_pass)),
      two_pass_(two_pass),
      out_(out) {}

// With next_slot_ at 3, an `until` of 5 shows the held frame as pictures 3 and 4; an `until` of 3
// drops it undrawn.
void TVideoPath::Take(AVFrame* frame) {
  const std::int64_t until = timeline_.Add(frame->best_effort_timestamp, FrameDuration(*frame));
  // Computed after Add, which updates LastSeconds, but stored only once the held frame's pictures,
  // timed by the old shift, are out.
  const TTime shift = frame->best_effort_timestamp == AV_NOPTS_VALUE
                          ? pending_shift_
                          : clock_.FromStream(frame->best_effort_timestamp, time_base_) -
                                std::llround(timeline_.LastSeconds() * kTimeUnit);
  if (pending_ && until >= limit_) {
    while (next_slot_ < limit_) ShowPending();
    ended_ = true;
    return;
  }
  if (pending_) {
    while (next_slot_ < until) ShowPending();
  } else {
    pending_ = NewFrame();
  }
  // av_frame_move_ref overwrites its destination without freeing it, so the old buffers are
  // released first.
  av_frame_unref(pending_.get());
  av_frame_move_ref(pending_.get(), frame);
  pending_scaled_ = false;
  pending_shift_ = shift;
}

// Advances next_slot_, so a later Finish repeats none of these pictures.
void TVideoPath::Hold(std::int64_t slot) {
  if (!pending_) return;
  while (next_slot_ < std::min(slot, limit_)) ShowPending();
  if (next_slot_ >= limit_) ended_ = true;
}

void TVideoPath::Finish() {
  if (pending_) {
    while (next_slot_ < End()) ShowPending();
    if (next_slot_ == 0) ShowPending();  // a video of one short frame
  }
  pictures_ += EncodeAndWrite(*encoder_, nullptr, out_, input_, AfterPacket());
}

void TVideoPath::BurnSubtitles(const TSubtitleSource& source, bool styled, const TSourceClock& text_clock) {
  screen_.BurnSubtitles(source, styled);
  text_clock_ = text_clock;
}

std::function<void()> TVideoPath::AfterPacket() {
  if (two_pass_.pass != 1) return {};
  return [this] { CollectStats(*encoder_, two_pass_); };
}

void TVideoPath::ShowPending() {
  const TTime time = SlotToTime(next_slot_, rate_.output) + pending_shift_;
  // A frame shown for several pictures is drawn again when the subtitle
  // over it changes.
  const std::int64_t shown = bitmaps_ == nullptr ? -1 : bitmaps_->ShownAt(time);
  // Going from subtitle 2 to none (-1) also redraws, which removes the old overlay.
  const bool just_scaled = !pending_scaled_ || shown != drawn_subtitle_;
  if (just_scaled) {
    screen_.Draw(shown >= 0 ? bitmaps_->Overlay(*pending_, shown) : *pending_);
    pending_scaled_ = true;
    drawn_subtitle_ = shown;
  }
  if (screen_.HasSubtitles()) screen_.Subtitle(just_scaled, ToSeconds(text_clock_.ToFile(time)));
  // Taken after the subtitles are drawn and before next_slot_ moves on.
  if (next_slot_ == capture_slot_) captured_ = screen_.ToRgb();
  AVFrame* picture = screen_.Picture();
  picture->pts = next_slot_++;
  pictures_ += EncodeAndWrite(*encoder_, picture, out_, input_, AfterPacket());
}

}  // namespace dpg::encoder
