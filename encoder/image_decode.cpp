/*
 * Decodes an image file through FFmpeg into packed RGB, within the caller's size limits.
 * DecodeImageFile opens and probes the file, picks a video stream, has DecodeFirstFrame decode it
 * and converts the frame with swscale. The pixel limit goes to the decoders as an option, and
 * RefuseLarger checks both the size the file states and the decoded frame's, since the two can
 * differ.
 */
#include "image_decode.h"

#include <vector>

#include "errors.h"
#include "ffmpeg_support.h"
#include "text.h"

namespace dpg::encoder {
namespace {

[[noreturn]] void FailImage(const std::string& path, const std::string& reason) {
  throw Exception("Cannot read image \"" + AbsolutePath(path) + "\". " + reason);
}

struct TImageLimits {
  int side;
  std::int64_t pixels;
  std::string Text() const {
    // Megapixels are rounded down: a limit of 2,500,000 pixels reads as 2.
    return "at most " + std::to_string(side) + " pixels a side and " + std::to_string(pixels / 1'000'000) +
           " megapixels";
  }
};

void RefuseLarger(const std::string& path, int width, int height, const TImageLimits& limits) {
  // The product is taken in 64 bits, as two large sides overflow an int. With limits of 4000 a
  // side and 10,000,000 pixels, 4000x3000 passes the sides and fails on its 12,000,000 pixels.
  if (width > limits.side || height > limits.side || std::int64_t(width) * height > limits.pixels)
    FailImage(path, "A picture of " + std::to_string(width) + "x" + std::to_string(height) +
                        " can't be used (" + limits.Text() + ").");
}

// Options for FFmpeg's decoders that refuse a picture over the limit
// before its pixels are allocated.
AVDictionary* DecoderLimits(const TImageLimits& limits) {
  // The caller owns the dictionary and must free it. It limits the pixel count only; the limit on
  // a side is left to RefuseLarger.
  AVDictionary* options = nullptr;
  av_dict_set_int(&options, "max_pixels", limits.pixels, 0);
  return options;
}

// The first frame the decoder gives for the stream's packets.
TFramePtr DecodeFirstFrame(AVFormatContext* format, const AVStream* stream, const std::string& path,
                           const TImageLimits& limits) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr)
    FailImage(path, std::string("Its format (") + avcodec_get_name(stream->codecpar->codec_id) +
                        ") is not supported.");
  TCodecPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder) throw EOutOfMemory();
  CheckRead(avcodec_parameters_to_context(decoder.get(), stream->codecpar), path);
  AVDictionary* options = DecoderLimits(limits);
  const int opened = avcodec_open2(decoder.get(), codec, &options);
  // Freed before the result is checked, because CheckRead may throw.
  av_dict_free(&options);
  CheckRead(opened, path);
  TPacketPtr packet = NewPacket();
  TFramePtr frame = NewFrame();
  int last_error = 0;
  // When reading ends, by the file's end or an error, the loop makes one more turn with a null
  // packet: that flushes the decoder, which may hold its picture back until then.
  for (bool more = true; more;) {
    const int read = av_read_frame(format, packet.get());
    more = read >= 0;
    if (more && packet->stream_index != stream->index) {
      av_packet_unref(packet.get());
      continue;
    }
    const int sent = avcodec_send_packet(decoder.get(), more ? packet.get() : nullptr);
    av_packet_unref(packet.get());
    // An error is kept, not thrown, so that a later packet can still give the picture. EAGAIN and
    // EOF are states of the decoder, not failures.
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) last_error = sent;
    const int received = avcodec_receive_frame(decoder.get(), frame.get());
    if (received == 0) return frame;
    if (received != AVERROR(EAGAIN) && received != AVERROR_EOF) last_error = received;
  }
  // A picture over the limit fails in its decoder, with only "Invalid argument".
  if (last_error == AVERROR(EINVAL)) FailImage(path, "Its picture can't be decoded within " + limits.Text() + ".");
  // A kept error is negative, so CheckRead throws here; the line below is reached only when
  // nothing failed and no frame came.
  if (last_error != 0) CheckRead(last_error, path);
  FailImage(path, "It has no picture.");
}

}  // namespace

TDecodedImage DecodeImageFile(const std::string& path, int largest_side, std::int64_t largest_pixels) {
  const TImageLimits limits{largest_side, largest_pixels};
  AVFormatContext* context = nullptr;
  CheckOpen(OpenLocalInput(&context, path), path);
  // From here the owner closes the file on every exit, including the throws below; context remains
  // a plain view of it.
  TFormatPtr format(context);
  // Probing may decode a picture too: with the same limit.
  std::vector<AVDictionary*> probe_options(context->nb_streams, nullptr);
  // avformat_find_stream_info takes one dictionary per stream, in the streams' order. They are
  // freed before its result is checked, as that may throw.
  for (AVDictionary*& options : probe_options) options = DecoderLimits(limits);
  const int probed = avformat_find_stream_info(context, probe_options.data());
  for (AVDictionary*& options : probe_options) av_dict_free(&options);
  CheckRead(probed, path);
  const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) FailImage(path, "It has no picture.");
  const AVCodecParameters* stated = context->streams[index]->codecpar;
  // Refuses on the stated size before any decoding for the picture itself; a stated size of 0
  // passes, and the decoded frame is checked again below.
  RefuseLarger(path, stated->width, stated->height, limits);
  const TFramePtr frame = DecodeFirstFrame(context, context->streams[index], path, limits);
  if (frame->width <= 0 || frame->height <= 0)
    FailImage(path, "Its picture has no size.");
  RefuseLarger(path, frame->width, frame->height, limits);

  TDecodedImage image{frame->width, frame->height, {}};
  // Widened before multiplying so that the byte count is not computed as an int: 640x480 takes
  // 921,600 bytes.
  image.rgb.resize(3 * static_cast<std::size_t>(image.width) * image.height);
  // Source and target have the same size, so only the pixel format changes.
  TSwsPtr converter(sws_getContext(image.width, image.height, static_cast<AVPixelFormat>(frame->format),
                                   image.width, image.height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr,
                                   nullptr));
  if (!converter) FailImage(path, "Its pixel format can't be converted to RGB.");
  // RGB24 is a single plane, so the other pointers and pitches stay zero. The pitch has no padding
  // (1920 bytes at a width of 640), which leaves the rows adjoining in image.rgb.
  std::uint8_t* target[4] = {image.rgb.data()};
  int pitch[4] = {3 * image.width};
  sws_scale(converter.get(), frame->data, frame->linesize, 0, image.height, target, pitch);
  return image;
}

}  // namespace dpg::encoder
