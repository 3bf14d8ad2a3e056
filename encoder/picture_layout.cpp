/*
 * Works out crop, scaling and position of a picture on the screen, and picks the frame rates for
 * the stream. PlacePicture compares shapes as the viewer sees them, after pixel aspect and turn,
 * then converts the result back to stored pixels, since cropping and scaling come before turning.
 * ClockwiseRotation gives an angle in the sense PlacePicture expects. ChooseFrameRate stands apart
 * and shares no state with them.
 */
#include "picture_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

extern "C" {
#include <libavutil/display.h>
}

#include "errors.h"

namespace dpg::encoder {

TAspectMode ParseAspectMode(const std::string& text) {
  if (text == "fit") return TAspectMode::Fit;
  if (text == "stretch") return TAspectMode::Stretch;
  if (text == "crop") return TAspectMode::Crop;
  throw Exception("Unknown aspect mode \"" + text + "\" (fit, stretch or crop).");
}

namespace {

// Halving, rounding and doubling gives the nearest even number; odd values go away from zero, so
// 143 becomes 144.
int EvenRound(double value) { return 2 * static_cast<int>(std::lround(value / 2)); }

// The second modulo brings negative turns into range: -90 is -1 turn, then 3, then 270.
int QuarterTurn(double degrees) {
  const long turns = std::lround(degrees / 90.0);
  return static_cast<int>(((turns % 4) + 4) % 4) * 90;
}

}  // namespace

TPicturePlacement PlacePicture(int width, int height, AVRational sar, double rotation_degrees,
                               TAspectMode mode) {
  TPicturePlacement placement;
  placement.rotation_degrees = QuarterTurn(rotation_degrees);
  const bool sideways = placement.rotation_degrees % 180 != 0;
  const double pixel_aspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
  // The shown picture's width over its height, after the turn.
  double shown_aspect = width * pixel_aspect / height;
  if (sideways) shown_aspect = 1 / shown_aspect;
  const double screen_aspect = double(kScreenWidth) / kScreenHeight;

  // The share of the shown picture's width and height that is kept (crop).
  double keep_across = 1, keep_down = 1;
  if (mode == TAspectMode::Fit) {
    // A 1920x1080 picture with square pixels has the shape 1.78 against the screen's 1.33: it
    // keeps the full width, gets the height 144 and lands at y = 24. The lower bound of 2 keeps
    // extremely long pictures from vanishing.
    if (shown_aspect > screen_aspect)
      placement.height = std::clamp(EvenRound(kScreenWidth / shown_aspect), 2, kScreenHeight);
    else
      placement.width = std::clamp(EvenRound(kScreenHeight * shown_aspect), 2, kScreenWidth);
    placement.x = EvenRound((kScreenWidth - placement.width) / 2.0);
    placement.y = EvenRound((kScreenHeight - placement.height) / 2.0);
  } else if (mode == TAspectMode::Crop) {
    // The same 1920x1080 picture keeps 0.75 of its width here, so 480 columns go, 240 from each
    // side.
    if (shown_aspect > screen_aspect)
      keep_across = screen_aspect / shown_aspect;
    else
      keep_down = shown_aspect / screen_aspect;
  }

  // Back to stored pixels: a sideways picture's width is stored down.
  const double keep_x = sideways ? keep_down : keep_across;
  const double keep_y = sideways ? keep_across : keep_down;
  const int cut_x = static_cast<int>(std::lround(width * (1 - keep_x)));
  const int cut_y = static_cast<int>(std::lround(height * (1 - keep_y)));
  // When the cut is odd, the extra column goes to the right, and below the extra row to the
  // bottom.
  placement.crop_left = cut_x / 2;
  placement.crop_right = cut_x - cut_x / 2;
  placement.crop_top = cut_y / 2;
  placement.crop_bottom = cut_y - cut_y / 2;
  placement.scaled_width = sideways ? placement.height : placement.width;
  placement.scaled_height = sideways ? placement.width : placement.height;
  return placement;
}

double ClockwiseRotation(const int32_t* display_matrix) {
  if (display_matrix == nullptr) return 0;
  // av_display_rotation_get() gives the counter-clockwise angle.
  const double counter_clockwise = av_display_rotation_get(display_matrix);
  // The angle is NaN for a matrix that can't be inverted, which is taken as no turn.
  return std::isnan(counter_clockwise) ? 0 : -counter_clockwise;
}

namespace {

// The rates of MPEG-1's frame-rate codes 1 to 8, then libavcodec's
// unofficial codes for low rates.
constexpr AVRational kOfficialRates[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001},
                                         {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
constexpr AVRational kUnofficialRates[] = {{5, 1}, {10, 1}, {12, 1}, {15, 1}};

}  // namespace

TFrameRate ChooseFrameRate(double requested_fps, AVRational source_rate, double max_fps) {
  double fps = requested_fps;
  AVRational exact = {0, 1};
  if (!(fps > 0)) {
    const bool known = source_rate.num > 0 && source_rate.den > 0;
    fps = known ? std::min(av_q2d(source_rate), max_fps) : max_fps;
    // The source's own fraction is kept when the cap doesn't apply, which avoids a detour through
    // a rounded double.
    if (known && av_q2d(source_rate) <= max_fps) exact = source_rate;
  }
  // The negated test refuses NaN as well, and a cap of zero or less.
  if (!(fps > 0) || fps > 1000) throw Exception("Frame rate out of range.");
  // The tolerance is narrow enough to tell 23.976 from 24, which are 0.024 apart.
  for (const AVRational& coded : kOfficialRates)
    if (std::fabs(av_q2d(coded) - fps) < 0.01) return {coded, coded};
  for (const AVRational& coded : kUnofficialRates)
    if (std::fabs(av_q2d(coded) - fps) < 0.01) return {coded, coded};

  if (exact.num == 0) exact = av_d2q(fps, 100000);
  AVRational nearest = kOfficialRates[0];
  for (const AVRational& coded : kOfficialRates)
    if (std::fabs(av_q2d(coded) - fps) < std::fabs(av_q2d(nearest) - fps)) nearest = coded;
  // Multiplying by 1/1 reduces the fraction: a source at 36/2 gives the output rate 18/1, coded as
  // 24000/1001, the nearest official rate.
  return {av_mul_q(exact, {1, 1}), nearest};
}

}  // namespace dpg::encoder
