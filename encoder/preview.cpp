#include "preview.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bitmap_subtitles.h"
#include "errors.h"
#include "ffmpeg_support.h"
#include "screen_picture.h"
#include "source.h"
#include "subtitles.h"

namespace dpg::encoder {
namespace {

struct TDecoded {
  TFramePtr frame;  // none when nothing could be decoded
  std::int64_t first = AV_NOPTS_VALUE;  // the first picture's time
};

// Decodes forward from where the reading is to the first picture at or
// after target (on the video's clock), or the video's last picture.
TDecoded DecodeUntil(TInput& input, AVCodecContext& decoder, std::int64_t target, const std::string& path) {
  TPacketPtr packet = NewPacket();
  TFramePtr frame = NewFrame();
  TDecoded decoded;
  // Whether a picture the decoder gave reaches the target.
  auto received = [&]() -> bool {
    for (;;) {
      const int result = avcodec_receive_frame(&decoder, frame.get());
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return false;
      if (result == AVERROR(ENOMEM)) throw EOutOfMemory();
      if (result < 0) continue;  // a damaged picture: the next one will do
      if (!decoded.frame) {
        decoded.frame = NewFrame();
        decoded.first = frame->best_effort_timestamp;
      }
      av_frame_unref(decoded.frame.get());
      av_frame_move_ref(decoded.frame.get(), frame.get());
      const std::int64_t time = decoded.frame->best_effort_timestamp;
      if (time != AV_NOPTS_VALUE && time >= target) return true;
    }
  };
  for (;;) {
    const int result = av_read_frame(input.format.get(), packet.get());
    if (result == AVERROR(EAGAIN)) continue;
    if (result == AVERROR_EOF) break;
    if (result < 0) {
      if (result > -4096) CheckRead(result, path);  // the system's error: fail
      break;  // damaged data: what was decoded so far
    }
    const bool video = packet->stream_index == input.video->index;
    if (video) avcodec_send_packet(&decoder, packet.get());
    av_packet_unref(packet.get());
    if (video && received()) return decoded;
  }
  avcodec_send_packet(&decoder, nullptr);
  received();
  return decoded;
}

// The picture at or after target (microseconds on the file's clock), or the
// last one.  Reading starts at the key frame before target; where the seek
// lands after it (an MPEG-TS's seek finds the nearest key frame) or past
// the end, it starts ever earlier, and at the start in the end.
TFramePtr FindPicture(TInput& input, AVCodecContext& decoder, std::int64_t target, const std::string& path) {
  AVFormatContext& format = *input.format;
  const std::int64_t file_start = TSourceClock::Of(format).Origin();
  const std::int64_t wanted = av_rescale_q(target, AV_TIME_BASE_Q, input.video->time_base);
  for (std::int64_t back = 0;; back = std::max<std::int64_t>(AV_TIME_BASE, 4 * back)) {
    const std::int64_t seek_to = std::max(file_start, target - back);
    // A failed seek (a stream that can't seek) leaves the reading where it is.
    if (seek_to > file_start || back > 0)
      avformat_seek_file(&format, -1, std::numeric_limits<std::int64_t>::min(), seek_to, seek_to, 0);
    avcodec_flush_buffers(&decoder);
    TDecoded decoded = DecodeUntil(input, decoder, wanted, path);
    const bool landed_late = decoded.frame && decoded.first != AV_NOPTS_VALUE && decoded.first > wanted;
    if (seek_to == file_start || (decoded.frame && !landed_late)) return std::move(decoded.frame);
  }
}

}  // namespace

TSourceInfo ProbeSource(const std::string& input) {
  const TInput opened = OpenInput(input, std::nullopt);
  const AVFormatContext& format = *opened.format;
  TSourceInfo info;
  info.duration_seconds = StatedDuration(format, *opened.video);
  info.width = opened.video->codecpar->width;
  info.height = opened.video->codecpar->height;
  const AVRational rate =
      opened.video->avg_frame_rate.num > 0 ? opened.video->avg_frame_rate : opened.video->r_frame_rate;
  info.fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
  for (unsigned k = 0; k < format.nb_streams; ++k) {
    const AVMediaType type = format.streams[k]->codecpar->codec_type;
    info.audio_tracks += type == AVMEDIA_TYPE_AUDIO;
    info.subtitle_tracks += type == AVMEDIA_TYPE_SUBTITLE;
  }
  return info;
}

TPreviewFrame RenderPreview(const std::string& input, const TEncodeOptions& options, double seconds) {
  const TAspectMode mode = ParseAspectMode(options.aspect);
  TInput opened = OpenInput(input, std::nullopt);
  if (opened.audio != nullptr) opened.audio->discard = AVDISCARD_ALL;  // pictures only
  TCodecPtr decoder = OpenDecoder(opened.video, input, options.threads);
  AVFormatContext& format = *opened.format;

  // Past the end: the last picture, looked for from the stated end.
  const double duration = StatedDuration(format, *opened.video);
  if (duration > 0) seconds = std::min(seconds, duration);
  const TSourceClock clock = TSourceClock::Of(format);
  const std::int64_t target = clock.ToFile(std::llround(std::max(0.0, seconds) * kTimeUnit));
  const TFramePtr frame = FindPicture(opened, *decoder, target, input);
  if (!frame) throw Exception("Cannot read file \"" + AbsolutePath(input) + "\". No picture could be decoded.");

  TPreviewFrame preview;
  preview.seconds = clock.Seconds(frame->best_effort_timestamp, opened.video->time_base);
  TScreenPicture screen(input, mode, opened.video);
  std::unique_ptr<TBitmapSubtitles> bitmaps;
  if (options.subtitles) bitmaps = OpenBitmapSubtitles(*options.subtitles, input, format);
  const TTime at = clock.FromStream(frame->best_effort_timestamp, opened.video->time_base);
  const TTime shown_at = at == kNoTime ? 0 : at;
  if (bitmaps) {
    if (bitmaps->EmbeddedStream() >= 0) bitmaps->ReadFrom(format, shown_at - kSubtitleLookBack, shown_at);
    const std::int64_t shown = bitmaps->ShownAt(shown_at);
    screen.Draw(shown >= 0 ? bitmaps->Overlay(*frame, shown) : *frame);
  } else {
    screen.Draw(*frame);
    if (options.subtitles) {
      screen.BurnSubtitles(*options.subtitles, IsStyled(*options.subtitles, format));
      screen.Subtitle(true, ToSeconds(SubtitleClock(*options.subtitles, input, format).ToFile(shown_at)));
    }
  }
  preview.rgb = screen.ToRgb();
  return preview;
}

}  // namespace dpg::encoder
