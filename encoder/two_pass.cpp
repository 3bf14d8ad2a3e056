#include "two_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "ffmpeg_support.h"
#include "paths.h"

namespace dpg::encoder {

void SetUpPass(AVCodecContext& encoder, TTwoPass& two_pass) {
  if (two_pass.pass == 1) encoder.flags |= AV_CODEC_FLAG_PASS1;
  if (two_pass.pass == 2) {
    encoder.flags |= AV_CODEC_FLAG_PASS2;
    // Read while the encoder opens; the copy outlives it.
    two_pass.read = two_pass.stats;
    encoder.stats_in = two_pass.read.data();
  }
}

void CollectStats(const AVCodecContext& encoder, TTwoPass& two_pass) {
  if (two_pass.pass == 1 && encoder.stats_out != nullptr) two_pass.stats += encoder.stats_out;
}

namespace {

// The second pass lands within a percent or two of its rate; a size is
// aimed this far below so that the file fits.
constexpr double kSizeMargin = 0.985;
constexpr int kMostRetries = 2;
constexpr double kRateTolerance = 0.02;
// A video further than this off the rate it was asked for is warned of.
constexpr double kWarnedMiss = 0.03;
constexpr double kMostCorrection = 1.25;
// libavcodec's second pass fails (and in FFmpeg 5 frees memory twice) when
// the bits asked for are fewer than the pictures take at the coarsest
// quantiser; a rate is kept this far above that.
constexpr double kLeastBitsMargin = 1.05;
constexpr double kCoarsestQuantiser = 31;  // MPEG-1's

// The number after "name:" in a statistics line, or 0.
double Field(const std::string& line, const char* name) {
  const std::size_t at = line.find(std::string(" ") + name + ":");
  return at == std::string::npos ? 0 : std::atof(line.c_str() + at + std::strlen(name) + 2);
}

std::int64_t FileBytes(const std::string& path) { return static_cast<std::int64_t>(FileSizeOrZero(path)); }

TEncodeProgress Share(const TEncodeProgress& progress, double from, double part) {
  if (!progress) return {};
  return [=](double fraction, double fps, double speed) { progress(from + fraction * part, fps, speed); };
}

std::string Kbps(double rate) { return std::to_string(std::llround(rate / 1000)) + " kbit/s"; }

}  // namespace

std::string MissedTarget(const TPassOutcome& o) {
  if (o.raised)
    return "The video needs more than " + Kbps(o.asked_rate) +
           " even at its coarsest quantiser; it was encoded at " + Kbps(o.real_rate) + ".";
  if (o.budget > 0 && o.bytes > o.budget)
    return "The video stream came out at " + std::to_string(o.bytes) + " bytes, above the " +
           std::to_string(o.budget) + " that the size asked for leaves it: the file is " +
           std::to_string(o.bytes - o.budget) + " bytes larger than asked.";
  if (std::fabs(o.real_rate / o.asked_rate - 1) <= kWarnedMiss) return {};
  const std::string reached = Kbps(o.real_rate) + " where " + Kbps(o.asked_rate) + " was asked" +
                              (o.budget > 0 ? " (the rate that fills the size)" : "");
  if (o.capped) {
    char fps[32];
    std::snprintf(fps, sizeof fps, "%.6g", o.fps);
    return "The video came out at " + reached + ": at " + fps + " pictures a second a picture's share " +
           "must fit the decoder's buffer of 40 KiB, which holds the rate to " + std::to_string(MaxVideoKbps(o.fps)) +
           " kbit/s.";
  }
  if (o.real_rate < o.asked_rate)
    return "The video came out at " + reached + ": its pictures need fewer bits than that, even at the " +
           "finest quantiser (a still or simple picture takes few).";
  return "The video came out at " + reached + ".";
}

double LeastBits(const std::string& stats) {
  double bits = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = stats.find(';', start)) != std::string::npos; start = end + 1) {
    std::string line = " ";  // each field after a space
    line.append(stats, start, end - start);
    // Texture bits scale inversely with the quantiser; the rest stays.
    const double quantiser = Field(line, "q") / FF_QP2LAMBDA;
    const double texture = Field(line, "itex") + Field(line, "ptex");
    bits += texture * std::min(1.0, quantiser / kCoarsestQuantiser) + Field(line, "mv") + Field(line, "misc");
  }
  return bits;
}

TEncodeResult EncodeInTwoPasses(const std::string& input, const TEncodeOptions& options,
                                const std::string& video_out,
                                const std::string& audio_out, const TEncodeProgress& progress,
                                const TPassRun& run) {
  TTwoPass two_pass;
  two_pass.pass = 1;
  TEncodeOptions first_options = options;
  first_options.thumbnail_at.reset();
  const TEncodeResult first = run(first_options, Share(progress, 0, 0.5), two_pass);

  TEncodeOptions second = options;
  const double seconds = first.duration_seconds;
  const double least_rate = LeastBits(two_pass.stats) * kLeastBitsMargin / seconds;
  double target_rate = options.video_bit_rate > 0 ? double(options.video_bit_rate) : options.video_kbps * 1000.0;
  std::int64_t budget = 0;
  if (options.video_bytes) {
    budget = options.video_bytes(first, FileBytes(audio_out));
    target_rate = budget * 8.0 * kSizeMargin / seconds;
    const double least_bytes = std::max(16000.0, least_rate) * seconds / 8 / kSizeMargin;
    if (budget < least_bytes)
      FailStep(input, "The size asked for leaves " + std::to_string(std::max<std::int64_t>(budget, 0)) +
                          " bytes for the video; it needs at least " + std::to_string(std::llround(least_bytes)) +
                          " (" + std::to_string(std::llround(least_bytes - budget)) + " more).");
  }
  const double asked_rate = target_rate;
  const bool raised = target_rate < least_rate;
  target_rate = std::max(target_rate, least_rate);
  // A large size for a short video: the rate stops where a picture's share
  // would overflow the decoder's buffer (the file comes out smaller).
  const double highest_rate = MaxVideoKbps(first.fps) * 1000.0;
  const bool capped = target_rate > highest_rate;
  target_rate = std::min(target_rate, highest_rate);

  // The second pass lands within a few percent of the rate it is given,
  // further off on short videos; it is run again with the rate corrected
  // by the miss.
  two_pass.pass = 2;
  double rate = target_rate;
  TEncodeResult result;
  for (int run_count = 0;; ++run_count) {
    second.video_bit_rate = std::llround(rate);
    result = run(second, Share(progress, 0.5, 0.5), two_pass);
    const double real_rate = FileBytes(video_out) * 8.0 / seconds;
    const bool fits = budget == 0 || FileBytes(video_out) <= budget;
    if ((fits && std::fabs(real_rate / target_rate - 1) <= kRateTolerance) || run_count == kMostRetries) break;
    // Easy pictures may not take the rate at all: the correction is held
    // near the target and below the buffer's limit.
    const double corrected = std::clamp(rate * target_rate / std::max(real_rate, 1.0), target_rate / kMostCorrection,
                                        std::min(target_rate * kMostCorrection, highest_rate));
    if (corrected < least_rate || std::fabs(corrected - rate) < 1) break;
    rate = corrected;
  }
  const TPassOutcome outcome{asked_rate, FileBytes(video_out) * 8.0 / seconds, FileBytes(video_out), budget,
                             raised, capped, first.fps};
  if (const std::string warning = MissedTarget(outcome); !warning.empty())
    result.warnings.insert(result.warnings.begin(), warning);
  return result;
}

}  // namespace dpg::encoder
