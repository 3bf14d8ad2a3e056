// Where a source picture lands on the 256x192 screen, and which frame rate
// the MPEG-1 stream is encoded at.  Plain arithmetic, apart from the codec.
#pragma once

#include <string>

#include "screen_size.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace dpg::encoder {

enum class TAspectMode { Fit, Stretch, Crop };
TAspectMode ParseAspectMode(const std::string& text);  // throws on an unknown name

struct TPicturePlacement {
  // The source rectangle to use, in stored (unrotated) pixels.
  int crop_left = 0, crop_top = 0, crop_right = 0, crop_bottom = 0;
  // The size the cropped source is scaled to, still unrotated.
  int scaled_width = kScreenWidth, scaled_height = kScreenHeight;
  // Where the picture lands on the screen, after turning it by
  // rotation_degrees clockwise; the rest is black.  All even, for the
  // half-size chroma planes.
  int x = 0, y = 0, width = kScreenWidth, height = kScreenHeight;
  int rotation_degrees = 0;  // 0, 90, 180 or 270
};

// width x height stored pixels of sample aspect ratio sar (0/0 or 0/1 for
// unknown: square), shown turned clockwise by rotation_degrees (any angle;
// rounded to a quarter turn).
TPicturePlacement PlacePicture(int width, int height, AVRational sar, double rotation_degrees,
                               TAspectMode mode);

// The clockwise turn a display matrix asks for (a stream's rotation side
// data), or 0 without one.
double ClockwiseRotation(const int32_t* display_matrix);

struct TFrameRate {
  AVRational output;  // the rate pictures are made at: the player's clock
  // The MPEG-1 rate the encoder is told: the output rate itself when it has
  // a frame-rate code (official, or one of libavcodec's unofficial ones),
  // else the nearest official rate.
  AVRational coded;
};

// --fps when given, else the source's rate capped at max_fps (the cap
// itself when the source gives no rate).  Rates within 0.01 of a coded
// rate are taken as that rate exactly (23.976 is 24000/1001).
TFrameRate ChooseFrameRate(double requested_fps, AVRational source_rate, double max_fps);

}  // namespace dpg::encoder
