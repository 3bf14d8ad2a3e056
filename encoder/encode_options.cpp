#include "encode_options.h"

#include <algorithm>
#include <cstdio>

namespace dpg::encoder {
namespace {

// The encoder refuses a bitrate whose picture's share overflows its VBV
// buffer with only "Invalid argument": say what the limit is at this rate.
void CheckVideoRate(const TEncodeOptions& options, const TFrameRate& rate, const std::string& input) {
  const double fps = av_q2d(rate.output);
  if (options.video_kbps <= MaxVideoKbps(fps)) return;
  char text[256];
  std::snprintf(text, sizeof text,
                "A video bitrate of %d kbit/s is too high for %.6g pictures a second: at most %d kbit/s at "
                "that rate, since one picture's share must fit the decoder's buffer of 40 KiB.",
                options.video_kbps, fps, MaxVideoKbps(fps));
  FailStep(input, text);
}

}  // namespace

TFrameRate CheckedFrameRate(const TEncodeOptions& options, const AVStream& video, const std::string& input) {
  const TFrameRate rate = ChooseFrameRate(
      options.fps.value_or(0), video.avg_frame_rate.num > 0 ? video.avg_frame_rate : video.r_frame_rate,
      options.max_fps);
  CheckVideoRate(options, rate, input);
  return rate;
}

void ValidateOptions(const TEncodeOptions& options, const std::string& input) {
  auto fail = [&](const std::string& what) { FailStep(input, what); };
  ParseAspectMode(options.aspect);
  if (options.quality != "fast" && options.quality != "normal" && options.quality != "high")
    fail("Unknown quality \"" + options.quality + "\" (fast, normal or high).");
  if (options.gop < 1 || options.gop > 1000) fail("The GOP length must be 1 to 1000 pictures.");
  if (options.bframes < 0 || options.bframes > 4) fail("B-pictures must be 0 to 4.");
  if (options.video_kbps < 16 || options.video_kbps > 20000)
    fail("The video bitrate must be 16 to 20000 kbit/s.");
  const int rates[] = {22050, 24000, 32000, 44100, 48000};
  if (std::find(std::begin(rates), std::end(rates), options.audio_rate) == std::end(rates))
    fail("The audio rate must be 22050, 24000, 32000, 44100 or 48000 Hz.");
  if (!(options.max_fps > 0)) fail("The maximum frame rate must be above 0.");
  if (options.passes != 1 && options.passes != 2) fail("The passes must be 1 or 2.");
  if (!(options.loudness >= -40 && options.loudness <= -5)) fail("The loudness must be -40 to -5 LUFS.");
  if (options.video_bytes && options.passes != 2) fail("A size for the video needs two passes.");
  if (options.thumbnail_at && !(*options.thumbnail_at >= 0 && *options.thumbnail_at <= 1))
    fail("The thumbnail's position must be a fraction from 0 to 1.");
  if (options.fps) CheckVideoRate(options, ChooseFrameRate(*options.fps, {0, 1}, options.max_fps), input);
}

}  // namespace dpg::encoder
