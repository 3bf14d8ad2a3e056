// libavcodec's two-pass rate control: the first pass's statistics, one
// line per picture, kept in memory and handed to the second pass, which
// spreads the bits over the pictures that need them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "encode.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace dpg::encoder {

struct TTwoPass {
  int pass = 0;       // 0: a single pass; 1: collecting; 2: using
  std::string stats;  // what the first pass wrote
  std::string read;   // the copy a second pass reads (libavcodec cuts it up in place)
};

// Before the encoder is opened: the pass's flag, and the second pass's input.
void SetUpPass(AVCodecContext& encoder, TTwoPass& two_pass);

// After each packet of the first pass: its statistics line.
void CollectStats(const AVCodecContext& encoder, TTwoPass& two_pass);

// What a second pass was asked for and what it reached.
struct TPassOutcome {
  double asked_rate = 0, real_rate = 0;  // bits a second
  std::int64_t bytes = 0, budget = 0;     // the video stream's; budget 0: no size asked for
  bool raised = false;  // the rate asked for is below what the pictures need at the coarsest quantiser
  bool capped = false;  // the size's rate is above what the decoder's buffer takes at the rate
  double fps = 0;       // the output's pictures a second
};

// A warning when the video is further off its rate (or its size) than the
// rate control's usual miss, with the rate asked for and the rate reached,
// and why where that is known; empty when it is near.
std::string MissedTarget(const TPassOutcome& outcome);

// One run over the input: a pass.
using TPassRun = std::function<TEncodeResult(const TEncodeOptions&, const TEncodeProgress&, TTwoPass&)>;

// The first pass, then the second at the rate asked for, or at the rate
// that fills options.video_bytes; a second pass that comes out larger
// than that is run again at a rate lowered by as much.  Progress runs from
// 0 to 1 over both passes.
TEncodeResult EncodeInTwoPasses(const std::string& input, const TEncodeOptions& options,
                                const std::string& video_out,
                                const std::string& audio_out, const TEncodeProgress& progress,
                                const TPassRun& run);

}  // namespace dpg::encoder
