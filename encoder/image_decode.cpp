#include "image_decode.h"

#include "errors.h"
#include "ffmpeg_support.h"
#include "text.h"

namespace dpg::encoder {
namespace {

[[noreturn]] void FailImage(const std::string& path, const std::string& reason) {
  throw Exception("Cannot read image \"" + AbsolutePath(path) + "\". " + reason);
}

// The first frame the decoder gives for the stream's packets.
TFramePtr DecodeFirstFrame(AVFormatContext* format, const AVStream* stream, const std::string& path) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr)
    FailImage(path, std::string("Its format (") + avcodec_get_name(stream->codecpar->codec_id) +
                        ") is not supported.");
  TCodecPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder) throw EOutOfMemory();
  CheckRead(avcodec_parameters_to_context(decoder.get(), stream->codecpar), path);
  CheckRead(avcodec_open2(decoder.get(), codec, nullptr), path);
  TPacketPtr packet = NewPacket();
  TFramePtr frame = NewFrame();
  int last_error = 0;
  for (bool more = true; more;) {
    const int read = av_read_frame(format, packet.get());
    more = read >= 0;
    if (more && packet->stream_index != stream->index) {
      av_packet_unref(packet.get());
      continue;
    }
    const int sent = avcodec_send_packet(decoder.get(), more ? packet.get() : nullptr);
    av_packet_unref(packet.get());
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) last_error = sent;
    const int received = avcodec_receive_frame(decoder.get(), frame.get());
    if (received == 0) return frame;
    if (received != AVERROR(EAGAIN) && received != AVERROR_EOF) last_error = received;
  }
  if (last_error != 0) CheckRead(last_error, path);
  FailImage(path, "It has no picture.");
}

}  // namespace

TDecodedImage DecodeImageFile(const std::string& path, int largest_side) {
  AVFormatContext* context = nullptr;
  CheckOpen(avformat_open_input(&context, NativePath(path).c_str(), nullptr, nullptr), path);
  TFormatPtr format(context);
  CheckRead(avformat_find_stream_info(context, nullptr), path);
  const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) FailImage(path, "It has no picture.");
  const TFramePtr frame = DecodeFirstFrame(context, context->streams[index], path);
  if (frame->width <= 0 || frame->height <= 0 || frame->width > largest_side || frame->height > largest_side)
    FailImage(path, "A picture of " + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
                        " can't be used (at most " + std::to_string(largest_side) + " a side).");

  TDecodedImage image{frame->width, frame->height, {}};
  image.rgb.resize(3 * static_cast<std::size_t>(image.width) * image.height);
  TSwsPtr converter(sws_getContext(image.width, image.height, static_cast<AVPixelFormat>(frame->format),
                                   image.width, image.height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr,
                                   nullptr));
  if (!converter) FailImage(path, "Its pixel format can't be converted to RGB.");
  std::uint8_t* target[4] = {image.rgb.data()};
  int pitch[4] = {3 * image.width};
  sws_scale(converter.get(), frame->data, frame->linesize, 0, image.height, target, pitch);
  return image;
}

}  // namespace dpg::encoder
