/*
 * Opens libavcodec's Layer II encoder and hands it out behind the TSoundEncoder interface. The
 * codec is fully set up and opened before the wrapper takes it, so the frame size and sample
 * format the wrapper reports are those of an open codec. Frames then go straight to EncodeAndWrite
 * with the output file.
 */
#include "sound_encode.h"

#include <utility>

#include "errors.h"
#include "write.h"

namespace dpg::encoder {
namespace {

// A codec of libavcodec that takes frames of a fixed size.
class TLibavSoundEncoder final : public TSoundEncoder {
 public:
  TLibavSoundEncoder(TCodecPtr codec, TOutputFile& out, std::string input)
      : codec_(std::move(codec)), out_(out), input_(std::move(input)) {}

  // A codec that takes frames of any size gets them of this size.
  int FrameSamples() const override { return codec_->frame_size > 0 ? codec_->frame_size : 1024; }
  AVSampleFormat SampleFormat() const override { return codec_->sample_fmt; }
  void Encode(const AVFrame* frame) override { EncodeAndWrite(*codec_, frame, out_, input_); }

 private:
  TCodecPtr codec_;
  // Held by reference, not owned: the output file must outlive this encoder.
  TOutputFile& out_;
  std::string input_;
};

// MPEG-1 Audio Layer II: 1152 samples a frame, 16-bit interleaved.
TCodecPtr OpenLayerII(const TEncodeOptions& options, int channels, const std::string& input) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
  if (codec == nullptr) FailStep(input, "This FFmpeg has no MPEG audio Layer II encoder.");
  TCodecPtr encoder(avcodec_alloc_context3(codec));
  if (!encoder) throw EOutOfMemory();
  encoder->sample_rate = options.audio_rate;
  encoder->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&encoder->ch_layout, channels);
  encoder->bit_rate = options.audio_kbps * 1000LL;
  // One tick per sample, so timestamps count samples: a frame of 1152 moves the time on by 1152.
  encoder->time_base = {1, options.audio_rate};
  // The fields above must be set before this call, which checks them and fixes the codec's frame
  // size.
  CheckStep(avcodec_open2(encoder.get(), codec, nullptr), input,
            "Opening the MPEG audio encoder at " + std::to_string(options.audio_rate) + " Hz, " +
                std::to_string(channels) + " channel(s), " + std::to_string(options.audio_kbps) + " kbit/s");
  return encoder;
}

}  // namespace

std::unique_ptr<TSoundEncoder> OpenSoundEncoder(const TEncodeOptions& options, int channels, TOutputFile& out,
                                                const std::string& input) {
  return std::make_unique<TLibavSoundEncoder>(OpenLayerII(options, channels, input), out, input);
}

}  // namespace dpg::encoder
