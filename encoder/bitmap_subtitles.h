// Subtitles that are pictures (DVD, DVB, Blu-ray's PGS): decoded from their
// track, and laid over the source's frames before they are scaled, so that
// they scale and crop with the picture as players show them.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
}

#include "clock.h"
#include "encode.h"
#include "ffmpeg_support.h"
#include "subtitles.h"

namespace dpg::encoder {

// How far before a picture looked at alone (a part's first, a preview) its
// track is read for a subtitle shown since before.
inline constexpr TTime kSubtitleLookBack = 60 * kTimeUnit;

// The subtitle stream that source names in format when it is one of
// pictures, else null.
AVStream* BitmapSubtitleStream(const TSubtitleSource& source, const AVFormatContext& format);

// Whether this FFmpeg can lay subtitles of pictures over the video (its
// libavfilter has the overlay filter; the track's decoder is checked when
// it is opened).
bool CanOverlayBitmapSubtitles();

class TBitmapSubtitles;

// The subtitles of source when its track is one of pictures, else null:
// a track of the video (source.file is input, format its opening), whose
// stream is then read with the video; or one of a file of its own, read
// whole here.
std::unique_ptr<TBitmapSubtitles> OpenBitmapSubtitles(const TSubtitleSource& source, const std::string& input,
                                                      AVFormatContext& format);

class TBitmapSubtitles {
 public:
  // stream: the track, in the video itself (embedded) or in a file of its
  // own, on that file's clock; input names the video in errors.
  TBitmapSubtitles(const AVStream& stream, std::string input, const TSourceClock& clock, bool embedded);

  // The video's stream whose packets are to be given to Take; -1 for a
  // file of its own.
  int EmbeddedStream() const { return embedded_ ? stream_index_ : -1; }

  // Decodes a packet of the track.  A damaged one is passed over.
  void Take(const AVPacket& packet);

  // Reads the track's packets from format (its file, opened): those from
  // `from` up to `until`.  For a file of subtitles alone, or the stretch
  // before a picture looked at alone (the caller seeks again after).
  void ReadFrom(AVFormatContext& format, TTime from = kNoTime,
                TTime until = std::numeric_limits<TTime>::max());

  // The subtitle shown at `time`: a number that changes when what is shown
  // changes; -1 for none.  Subtitles that ended before time are forgotten.
  std::int64_t ShownAt(TTime time);

  // The frame with subtitle `shown` (from ShownAt, not -1) laid over it.
  // Valid until the next call.
  const AVFrame& Overlay(const AVFrame& frame, std::int64_t shown);

  // The frames a subtitle was laid over.
  std::int64_t FramesOverlaid() const { return frames_overlaid_; }

 private:
  struct TImage {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<std::uint32_t> argb;  // native-endian 0xAARRGGBB, rows top down
  };
  struct TEvent {
    std::int64_t id = 0;
    std::int64_t start = 0;
    std::int64_t end = std::numeric_limits<std::int64_t>::max();  // none: until the next one
    std::vector<TImage> images;
  };
  struct TGraphKey {
    int width, height, format, canvas_width, canvas_height;
    bool operator==(const TGraphKey&) const = default;
  };

  void Paint(const TEvent& event, int width, int height);
  void Build(const TGraphKey& key);

  std::string input_;
  TSourceClock clock_;
  int stream_index_;
  bool embedded_;
  AVRational time_base_;
  TCodecPtr decoder_;
  std::vector<TEvent> events_;  // by start
  std::int64_t next_id_ = 0;

  std::unique_ptr<AVFilterGraph, TGraphFreer> graph_;
  TGraphKey graph_key_{};
  AVFilterContext* main_ = nullptr;
  AVFilterContext* over_ = nullptr;
  AVFilterContext* out_ = nullptr;
  std::int64_t pushed_ = 0;  // frames sent through the graph, their times
  TFramePtr canvas_;         // the shown subtitle on a transparent picture of the track's size
  std::int64_t painted_ = -1;
  TFramePtr laid_;           // the last frame made
  std::int64_t frames_overlaid_ = 0;
};

}  // namespace dpg::encoder
