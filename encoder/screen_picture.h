// The 256x192 picture that a source frame makes on the handheld's screen:
// cropped, scaled and turned into its place with black bars around it,
// and the subtitles drawn inside that place.  The encoder sends it to the
// MPEG-1 encoder; the preview shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "encode.h"
#include "ffmpeg_support.h"
#include "picture_layout.h"
#include "subtitles.h"

namespace dpg::encoder {

class TScreenPicture {
 public:
  // stream: the frames' stream (its rotation, its container's aspect);
  // input names the video in errors.
  TScreenPicture(std::string input, TAspectMode mode, AVStream* stream);

  // Scales the frame onto the picture, with its turn and its black bars.
  // The frame itself is left as it is.
  void Draw(const AVFrame& frame);

  // Burns these subtitles in from now on (see Subtitle).
  void BurnSubtitles(const TSubtitleSource& source, bool styled);
  bool HasSubtitles() const { return subtitles_.has_value(); }
  // The pictures the burned-in subtitles drew something in.
  std::int64_t SubtitledPictures() const { return subtitles_ ? subtitles_->PicturesDrawn() : 0; }
  // Draws the subtitles due at `seconds` of the source's clock inside the
  // picture's place.  just_drawn: the picture was drawn since the last
  // call; else the picture as drawn, before any subtitles, is restored
  // first (a frame shown for several pictures).
  void Subtitle(bool just_drawn, double seconds);

  // The picture, YUV 4:2:0 at the video range.
  AVFrame* Picture() { return picture_.get(); }
  // The picture as RGB, 3 bytes a pixel, rows top down.
  std::vector<std::uint8_t> ToRgb() const;

 private:
  SwsContext* Scaler(const AVFrame& frame, const TPicturePlacement& placement);
  void PutInPlace(const AVFrame& scaled, const TPicturePlacement& placement);

  std::string input_;
  TAspectMode mode_;
  AVStream* stream_;
  double rotation_;
  TFramePtr picture_;  // the screen's picture
  TFramePtr cropped_;  // a reference to the frame being drawn, cropped
  TFramePtr scaled_;   // the scaled picture before it is put in place
  // What the scaler was made for.
  struct TScalerKey {
    int width, height;
    AVPixelFormat format;
    int scaled_width, scaled_height;
    bool full_range;
    int matrix;
    bool operator==(const TScalerKey&) const = default;
  };
  TSwsPtr scaler_;
  TScalerKey scaler_key_{};
  TPicturePlacement placement_;
  bool placed_ = false;
  std::optional<TSubtitleBurner> subtitles_;
  TFramePtr clean_;  // the drawn picture before subtitles
};

}  // namespace dpg::encoder
