#include "decode.h"

#include "errors.h"
#include "source.h"

namespace dpg::encoder {
namespace {

constexpr std::size_t kMaxListedWarnings = 10;
constexpr int kMaxDrainErrors = 64;  // a decoder being drained that keeps failing is left

}  // namespace

void TWarnings::Damaged(const std::string& what, const std::string& outcome, int error) {
  const std::string reason = ErrorText(FfmpegError(error));
  if (first_error_.empty()) first_error_ = what + ": " + reason;
  if (list_.size() < kMaxListedWarnings)
    list_.push_back(what + " " + outcome + ": " + reason + ".");
  else if (list_.size() == kMaxListedWarnings)
    list_.push_back("More damaged data was skipped.");
}

TDecoder::TDecoder(const AVStream& stream, const std::string& path, int threads, const TSourceClock& clock,
                   TWarnings& warnings)
    : codec_(OpenDecoder(&stream, path, threads)),
      time_base_(stream.time_base),
      video_(stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO),
      clock_(clock),
      warnings_(warnings),
      frame_(NewFrame()) {}

void TDecoder::Send(const AVPacket* packet, double reading_at, const std::function<void(AVFrame*)>& take) {
  auto damaged = [&](int error) {
    const std::int64_t time = packet == nullptr ? AV_NOPTS_VALUE : packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const double seconds = time == AV_NOPTS_VALUE ? reading_at : clock_.Seconds(time, time_base_);
    warnings_.Damaged(std::string("Damaged ") + (video_ ? "video" : "audio") + " data at " + FormatTime(seconds),
                      "skipped", error);
  };
  const int sent = avcodec_send_packet(codec_.get(), packet);
  if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) {
    if (sent == AVERROR(ENOMEM)) throw EOutOfMemory();
    damaged(sent);
    // libavcodec decodes a held frame as it takes the end, and gives that
    // frame's error here: the end is taken all the same, and the frames
    // still held after the damaged one are drained below.
    if (packet != nullptr) return;
  }
  // A frame-threaded decoder still holds good frames after a damaged one
  // when it is drained; it is drained to its end, up to a bound on errors.
  int errors = 0;
  for (;;) {
    const int result = avcodec_receive_frame(codec_.get(), frame_.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
    if (result < 0) {
      if (result == AVERROR(ENOMEM)) throw EOutOfMemory();
      damaged(result);
      if (packet == nullptr && ++errors > kMaxDrainErrors) return;
      continue;
    }
    take(frame_.get());
    av_frame_unref(frame_.get());
  }
}

}  // namespace dpg::encoder
