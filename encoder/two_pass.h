// libavcodec's two-pass rate control: the first pass's statistics, one
// line per picture, kept in memory and handed to the second pass, which
// spreads the bits over the pictures that need them.
#pragma once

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
