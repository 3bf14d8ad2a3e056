// Video decoding's other half, the picking: pictures at a constant rate
// from the decoded frames.  Each output picture shows the frame closest to
// it in time (TPictureTimeline), so frames are dropped or repeated by their
// timestamps; a frame is drawn through the picture chain (TScreenPicture)
// only when shown, and each picture goes to the video encoder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bitmap_subtitles.h"
#include "clock.h"
#include "encode.h"
#include "ffmpeg_support.h"
#include "output_file.h"
#include "picture_layout.h"
#include "screen_picture.h"
#include "timeline.h"
#include "two_pass.h"

namespace dpg::encoder {

class TVideoPath {
 public:
  // stream: the video's; clock: its file's.
  TVideoPath(const std::string& input, const TEncodeOptions& options, const TFrameRate& rate, AVStream* stream,
             const TSourceClock& clock, TTimestampBreaks& breaks, TOutputFile& out, TTwoPass& two_pass);

  // A part's start: the output's first picture is at this time, not at the
  // first frame's.
  void StartAt(std::int64_t pts) { timeline_.StartAt(pts); }
  // Where the output's first picture is on the source's clock; before the
  // first frame, the subtitles are placed from here.
  void SetOrigin(TTime time) { pending_shift_ = time; }

  // Whether a frame at this time will not be shown (see NeverShown).
  bool WillDrop(std::int64_t pts) const { return timeline_.NeverShown(pts); }

  // Takes the decoded frame's data.
  void Take(AVFrame* frame);
  // Shows the last frame for its duration, and ends the stream.
  void Finish();
  // The picture before which the last frame taken stops being shown, within
  // a part's end.
  std::int64_t End() const { return std::min(timeline_.End(), limit_); }
  // Shows the last frame on up to picture `slot` (within a part's end): the
  // sound goes on after the video.
  void Hold(std::int64_t slot);

  // Subtitles drawn into every picture: text burned in on the picture
  // (their own file's clock: text_clock), or pictures laid over each frame
  // before it is scaled.  Their times follow the frames' own: through
  // breaks in the timestamps they stay with the pictures they were made for.
  void BurnSubtitles(const TSubtitleSource& source, bool styled, const TSourceClock& text_clock);
  void OverlayBitmaps(TBitmapSubtitles* subtitles) { bitmaps_ = subtitles; }

  // Ends the pictures at this many (a part of the video); frames due
  // after it are left out.
  void EndAt(std::int64_t slots) { limit_ = slots; }
  bool Ended() const { return ended_; }

  // The slot that is to be captured as the thumbnail (none: -1).
  void CaptureAt(std::int64_t slot) { capture_slot_ = slot; }
  // The captured picture, or the last one shown, as 256x192 RGB, and its number.
  std::vector<std::uint8_t> Thumbnail() { return captured_.empty() ? screen_.ToRgb() : captured_; }
  std::int64_t ThumbnailPicture() const { return captured_.empty() ? next_slot_ - 1 : capture_slot_; }

  std::int64_t Pictures() const { return pictures_; }
  std::int64_t SubtitledPictures() const { return screen_.SubtitledPictures(); }
  std::int64_t Shown() const { return next_slot_; }
  std::int64_t FramesWithoutTime() const { return timeline_.FramesWithoutTime(); }
  // The last frame's time from the first picture's, in seconds (before a
  // part's start: negative).
  double LastFrameSeconds() const { return timeline_.LastSeconds(); }

 private:
  std::function<void()> AfterPacket();
  void ShowPending();

  std::string input_;
  TFrameRate rate_;
  AVRational time_base_;
  TSourceClock clock_;
  TPictureTimeline timeline_;
  TScreenPicture screen_;
  TCodecPtr encoder_;
  TTwoPass& two_pass_;
  TOutputFile& out_;

  TFramePtr pending_;  // the latest frame, shown until a later one is closer
  bool pending_scaled_ = false;
  std::int64_t next_slot_ = 0;
  std::int64_t pictures_ = 0;
  std::int64_t capture_slot_ = -1;
  std::vector<std::uint8_t> captured_;
  std::int64_t limit_ = std::numeric_limits<std::int64_t>::max();
  bool ended_ = false;
  TSourceClock text_clock_;
  TBitmapSubtitles* bitmaps_ = nullptr;
  // The pending frame's time on the source's clock less its time on the
  // output's.
  TTime pending_shift_ = 0;
  std::int64_t drawn_subtitle_ = -1;  // the subtitle over the picture drawn
};

}  // namespace dpg::encoder
