/*
 * Refuses options outside their ranges, and settles the output's picture rate while holding the
 * bitrate to what that rate allows. ValidateOptions needs only the options and the input's name,
 * while CheckedFrameRate needs the opened video stream. Both use CheckVideoRate, since the
 * bitrate's limit depends on a rate that is known early only when options.fps is set. The checks
 * written here fail through FailStep, which throws, so just the first bad option is reported.
 */
#include "encode_options.h"

#include <algorithm>
#include <cstdio>

#include "clock.h"
#include "mpeg.h"

namespace dpg::encoder {
namespace {

// The encoder refuses a bitrate whose picture's share overflows its VBV
// buffer with only "Invalid argument": say what the limit is at this rate.
void CheckVideoRate(const TEncodeOptions& options, const TFrameRate& rate, const std::string& input) {
  const double fps = av_q2d(rate.output);
  // At 30000/1001 pictures a second the limit is 327.68 * 29.97 = 9820.6, cut to 9820: a bitrate
  // of 9820 passes and 9821 is refused.
  if (options.video_kbps <= MaxVideoKbps(fps)) return;
  char text[256];
  std::snprintf(text, sizeof text,
                "A video bitrate of %d kbit/s is too high for %.6g pictures a second: at most %d kbit/s at "
                "that rate, since one picture's share must fit the decoder's buffer of 40 KiB.",
                options.video_kbps, fps, MaxVideoKbps(fps));
  FailStep(input, text);
}

// Layer II ties some bitrates to one channel or two; libavcodec writes
// them all the same, or fails with "Invalid argument" for a rate that is
// none of Layer II's.
void CheckAudioBitrate(const TEncodeOptions& options, const std::string& input) {
  const int version = mpeg::Layer2Version(options.audio_rate);
  if (mpeg::IsLayer2BitrateAllowed(version, options.audio_kbps, options.mono)) return;
  FailStep(input, "An audio bitrate of " + std::to_string(options.audio_kbps) +
                      " kbit/s is no MPEG audio Layer II rate " + (options.mono ? "for mono" : "for stereo") +
                      " at " + std::to_string(options.audio_rate) + " Hz: it takes " +
                      mpeg::Layer2BitrateText(version, options.mono) + " kbit/s.");
}

// A time the encoder's clock holds, from 0 (a start) or above 0 (a length).
void CheckTime(const std::optional<double>& seconds, bool zero_too, const char* what, const std::string& input) {
  TTime time = 0;
  // An unset time passes. NaN fails both comparisons, and FromSeconds sees only times that passed
  // them; its converted value is dropped, as only its success counts here. A start of 0 passes, a
  // duration of 0 does not.
  if (!seconds || ((zero_too ? *seconds >= 0 : *seconds > 0) && FromSeconds(*seconds, time))) return;
  char text[160];
  std::snprintf(text, sizeof text, "The %s must be %s %.0f seconds, the most that the clock of microseconds holds.",
                what, zero_too ? "0 to" : "above 0 and at most", kLongestSeconds);
  FailStep(input, text);
}

}  // namespace

TFrameRate CheckedFrameRate(const TEncodeOptions& options, const AVStream& video, const std::string& input) {
  // A first argument of 0 stands for no requested rate. The average rate is preferred;
  // r_frame_rate steps in when FFmpeg left the average unset, with a numerator of 0.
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
  // Comes after the sample rate's test, so Layer2Version is asked only about one of the five rates
  // above.
  CheckAudioBitrate(options, input);
  CheckTime(options.start, true, "start", input);
  CheckTime(options.duration, false, "duration", input);
  // Written as a negated comparison so that NaN is refused too; the loudness and the thumbnail's
  // position below are tested the same way.
  if (!(options.max_fps > 0)) fail("The maximum frame rate must be above 0.");
  if (options.passes != 1 && options.passes != 2) fail("The passes must be 1 or 2.");
  if (!(options.loudness >= -40 && options.loudness <= -5)) fail("The loudness must be -40 to -5 LUFS.");
  // The callback takes the first pass's result, which a single pass can't give it before the video
  // is written.
  if (options.video_bytes && options.passes != 2) fail("A size for the video needs two passes.");
  if (options.thumbnail_at && !(*options.thumbnail_at >= 0 && *options.thumbnail_at <= 1))
    fail("The thumbnail's position must be a fraction from 0 to 1.");
  // A requested rate needs no source, so {0, 1} fills the source's place and a bitrate too high
  // for it is refused already here. It stays below the test of max_fps, which it passes on.
  if (options.fps) CheckVideoRate(options, ChooseFrameRate(*options.fps, {0, 1}, options.max_fps), input);
}

}  // namespace dpg::encoder
