// Sound: the decoded sound put on the pictures' time line, resampled to the
// codec's rate, channels and sample format, with silence where the source
// has none (before a late start, in gaps) and without what comes before the
// first picture; handed to the sound encoder in whole frames no further
// than the pictures made so far, and at the end cut or padded to the
// pictures' length.  (The loudness gain, when asked for, is applied before
// the sound comes here.)
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encode.h"
#include "ffmpeg_support.h"
#include "output_file.h"
#include "sound_encode.h"
#include "timeline.h"

namespace dpg::encoder {

// Samples in the codec's layout: one plane of interleaved samples, or one
// plane a channel.
class TSampleBuffer {
 public:
  TSampleBuffer(AVSampleFormat format, int channels);
  // Planes with room for `samples` samples (valid until the next call).
  std::uint8_t** Reserve(int samples);
  // The planes of `planes` moved on by `samples` samples.
  std::vector<std::uint8_t*> After(std::uint8_t* const* planes, int samples) const;

 private:
  AVSampleFormat format_;
  int channels_;
  int capacity_ = 0;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t*> planes_;
};

class TSoundPath {
 public:
  // channels: the output's; stream_time_base: the source's sound stream's.
  TSoundPath(const std::string& input, const TEncodeOptions& options, int channels, AVRational stream_time_base,
             TTimestampBreaks& breaks, TOutputFile& out);
  TSoundPath(const TSoundPath&) = delete;
  TSoundPath& operator=(const TSoundPath&) = delete;

  // start: the first picture's time, in samples of the output rate.
  void Start(std::int64_t start);
  // A decoded frame of the source's sound.
  void Take(AVFrame* frame);
  // Encodes the whole frames that end by sample `until` of the time line.
  void EncodeUntil(std::int64_t until);
  // For a source without sound: silence up to sample `until`, encoded as
  // the pictures come rather than all at the end.
  void SilenceUntil(std::int64_t until);
  // Ends the stream at the frame nearest to `length` samples.
  void Finish(std::int64_t length);

  std::int64_t Frames() const { return frames_; }
  // Where the source's sound begins and where it has reached on the time
  // line, in samples (none before any sound).
  std::optional<std::int64_t> SoundFrom() const { return sound_from_; }
  std::int64_t SoundReached() const { return placed_; }
  // Sound was not read up to here: the next frame's jump ahead is that hole.
  void SkippedUntilNow() { hole_known_ = true; }

 private:
  void Place(AVFrame* frame);
  std::int64_t ThroughBreaks(std::int64_t pts, std::int64_t position, std::int64_t cursor);
  void Resampler(const AVFrame* frame);
  void Convert(const std::uint8_t** input, int count);
  void PushSilence(std::int64_t samples);
  std::int64_t Available() const { return leading_silence_ + av_audio_fifo_size(fifo_.get()); }
  void Push(std::uint8_t* const* data, int samples);
  void EncodeFrame();

  std::string input_;
  int rate_;
  int channels_;
  AVRational stream_time_base_;
  TTimestampBreaks& breaks_;
  std::unique_ptr<TSoundEncoder> encoder_;
  int frame_samples_;
  AVSampleFormat format_;
  TFifoPtr fifo_;
  TFramePtr frame_;
  TSampleBuffer converted_;
  TSampleBuffer silence_;

  TSwrPtr resampler_;
  int in_format_ = -1;
  int in_rate_ = 0;
  TChannelLayout in_layout_;

  bool started_ = false;
  std::int64_t start_ = 0;
  std::deque<TFramePtr> waiting_;  // decoded before the first picture's time was known
  double waiting_seconds_ = 0;
  bool placed_any_ = false;
  std::optional<std::int64_t> sound_from_;
  std::int64_t placed_ = 0;  // samples on the time line so far
  std::int64_t drop_ = 0;    // samples still to leave out (they come before the time line's end)
  std::int64_t shift_ = 0;   // added to the timestamps' positions, after breaks in them
  std::int64_t until_ = 0;   // the time line's sample the pictures have reached
  bool hole_known_ = false;  // sound was skipped before the next frame
  std::int64_t frames_ = 0;  // frames encoded
  // Silence before the first sound of a late start, not yet encoded: counted,
  // not buffered, since the sound may start hours after the pictures.
  std::int64_t leading_silence_ = 0;
};

}  // namespace dpg::encoder
