// Sound encoding behind one small interface: the sound path hands a codec
// whole frames of its size, in its sample format, and the codec writes
// what it makes into the audio stream's file.  MPEG-1 Audio Layer II is
// the one codec today.
#pragma once

#include <memory>
#include <string>

#include "encode.h"
#include "ffmpeg_support.h"
#include "output_file.h"

namespace dpg::encoder {

class TSoundEncoder {
 public:
  virtual ~TSoundEncoder() = default;
  // Samples in each frame it takes (every frame but none is this long).
  virtual int FrameSamples() const = 0;
  virtual AVSampleFormat SampleFormat() const = 0;
  // Encodes a frame of FrameSamples() samples at the rate and channels it
  // was opened with; nullptr: the end, after which what it holds is written.
  virtual void Encode(const AVFrame* frame) = 0;
};

// The codec for the options (their rate and bitrate), writing to out;
// input names the video in errors.
std::unique_ptr<TSoundEncoder> OpenSoundEncoder(const TEncodeOptions& options, int channels, TOutputFile& out,
                                                const std::string& input);

}  // namespace dpg::encoder
