// Subtitles burned into the pictures: libavfilter's subtitles filter
// (libass) draws them onto the part of the screen the picture fills, at
// that size, so they are as sharp as the screen allows and stay off the
// black bars.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
}

#include "clock.h"
#include "encode.h"
#include "ffmpeg_support.h"
#include "temporary_file.h"

namespace dpg::encoder {

// Whether subtitles bring their own styles: an ASS or SSA file, or track
// `track` of the input when it is one (format: the input, opened).
bool IsStyled(const TSubtitleSource& source, const AVFormatContext& format);

// The clock the subtitles' own times are on: the video's file's for one of
// its tracks, from 0 for a file of their own (format: the video, opened).
TSourceClock SubtitleClock(const TSubtitleSource& source, const std::string& input, const AVFormatContext& format);

// The warning for subtitles that were asked for and drew nothing in the
// pictures made (pictures_with_subtitles of them), or none.
std::optional<std::string> NothingDrawnWarning(const TSubtitleSource& source, const std::string& input,
                                               std::int64_t pictures_with_subtitles);

struct TGraphFreer { void operator()(AVFilterGraph* p) const { avfilter_graph_free(&p); } };

class TSubtitleBurner {
 public:
  // input names the video in errors; styled: ASS/SSA, which keep their
  // own sizes and looks (else text gets a size readable on the screen).
  // Fails on a file that is no regular file or a character set that is
  // unknown.
  TSubtitleBurner(const TSubtitleSource& source, std::string input, bool styled);

  // Draws the subtitles due at `seconds` of the source's clock onto the
  // region (a frame whose planes point into the screen's picture).
  void Burn(AVFrame& region, double seconds);

  // The pictures that Burn drew something in.
  std::int64_t PicturesDrawn() const { return pictures_drawn_; }

 private:
  void Build(const AVFrame& region);

  TSubtitleSource source_;
  // A copy that FFmpeg reads instead of the file: UTF-8 instead of UTF-16,
  // a WebVTT file without the blocks FFmpeg stops at.
  std::unique_ptr<TTemporaryFile> readable_copy_;
  std::vector<std::uint8_t> before_;  // the region before the filter drew
  std::int64_t pictures_drawn_ = 0;
  std::string input_;
  bool styled_;
  std::unique_ptr<AVFilterGraph, TGraphFreer> graph_;
  AVFilterContext* in_ = nullptr;
  AVFilterContext* out_ = nullptr;
  int width_ = 0, height_ = 0;
  TFramePtr drawn_;
};

}  // namespace dpg::encoder
