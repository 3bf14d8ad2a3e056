#include "video_encode.h"

#include <cmath>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
}

#include "errors.h"
#include "screen_picture.h"

namespace dpg::encoder {
namespace {

// The encoder's settings for each quality, by libavcodec's option names (as
// the ffmpeg program takes them).  high: rate-distortion macroblock
// decisions, trellis quantisation, a Hadamard cost and a larger diamond in
// motion search.  Not last_pred: its predictors from the last picture are
// read from the motion table that the other slices' threads are writing,
// so that each run made other bytes.
std::vector<std::pair<const char*, const char*>> QualitySettings(const std::string& quality) {
  if (quality == "fast") return {{"mbd", "simple"}, {"subq", "2"}};
  if (quality == "high")
    return {{"mbd", "rd"}, {"trellis", "1"}, {"cmp", "satd"}, {"subcmp", "satd"}, {"dia_size", "2"},
            {"mpv_flags", "+mv0"}};
  return {{"mbd", "bits"}};
}

}  // namespace

TCodecPtr OpenVideoEncoder(const TEncodeOptions& options, const TFrameRate& rate, const std::string& input,
                           TTwoPass& two_pass) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO);
  if (codec == nullptr) FailStep(input, "This FFmpeg has no MPEG-1 video encoder.");
  TCodecPtr encoder(avcodec_alloc_context3(codec));
  if (!encoder) throw EOutOfMemory();
  encoder->width = kScreenWidth;
  encoder->height = kScreenHeight;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->sample_aspect_ratio = {1, 1};  // 256x192 on a 4:3 screen
  encoder->time_base = av_inv_q(rate.coded);
  encoder->framerate = rate.coded;
  encoder->gop_size = options.gop;
  encoder->max_b_frames = options.bframes;
  // Every GOP is closed and starts with an I-picture after a sequence header
  // (libavcodec writes one before every GOP), so a player can start at any
  // GOP of the list.  Closed GOPs need a fixed GOP length: no extra I-pictures
  // at scene changes.
  encoder->flags |= AV_CODEC_FLAG_CLOSED_GOP;
  // libavcodec's unofficial frame-rate codes for 5, 10, 12 and 15 pictures a
  // second; other rates get the nearest official code (ChooseFrameRate).
  encoder->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
  encoder->thread_count = options.threads;  // 0: one per core
  encoder->thread_type = FF_THREAD_SLICE;

  // Rate control counts bits per picture at the coded rate; when that is not
  // the output rate, the bitrates are scaled so that the stream played at
  // the output rate has the asked-for bitrate.
  const double per_second = av_q2d(rate.coded) / av_q2d(rate.output);
  const double average = options.video_bit_rate > 0 ? double(options.video_bit_rate) : options.video_kbps * 1000.0;
  encoder->bit_rate = std::llround(average * per_second);
  // A handheld reads its card in small pieces and decodes in little memory:
  // peaks are held to twice the average, and the VBV buffer is 40 KiB
  // (327680 bits), the largest that every MPEG-1 decoder must take (the
  // constrained-parameters limit), which is also room for an I-picture of
  // more than a second's average at the default bitrate.
  encoder->rc_max_rate = 2 * encoder->bit_rate;
  encoder->rc_buffer_size = 327680;
  SetUpPass(*encoder, two_pass);

  AVDictionary* settings = nullptr;
  av_dict_set(&settings, "sc_threshold", "1000000000", 0);
  // With B-pictures a closed GOP would otherwise end early, before the B-pictures
  // that would need the next GOP's I-picture.
  if (options.bframes > 0) av_dict_set(&settings, "mpv_flags", "+strict_gop", AV_DICT_APPEND);
  for (const auto& [name, value] : QualitySettings(options.quality))
    av_dict_set(&settings, name, value, std::string(name) == "mpv_flags" ? AV_DICT_APPEND : 0);
  const int result = avcodec_open2(encoder.get(), codec, &settings);
  const int unused = av_dict_count(settings);
  av_dict_free(&settings);
  CheckStep(result, input, "Opening the MPEG-1 video encoder");
  if (unused != 0) FailStep(input, "This FFmpeg's MPEG-1 video encoder lacks an option.");
  return encoder;
}

}  // namespace dpg::encoder
