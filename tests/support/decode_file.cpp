/*
 * Decodes the first stream of a media file with FFmpeg and hands each frame to a callback, which
 * the picture reader uses to collect luma planes.
 */
#include "decode_file.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace dpg {

// A failed ASSERT returns from this function only, so DecodePictures then gives back whatever it
// has collected, which is nothing if the file did not open.
void DecodeFile(const std::string& path, const std::function<void(const AVFrame&)>& on_frame) {
  AVFormatContext* format = nullptr;
  ASSERT_EQ(avformat_open_input(&format, path.c_str(), nullptr, nullptr), 0) << path;
  ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
  const AVCodec* codec = avcodec_find_decoder(format->streams[0]->codecpar->codec_id);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(decoder, format->streams[0]->codecpar);
  ASSERT_EQ(avcodec_open2(decoder, codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    // One packet may yield no frame or several, so frames are taken until the decoder has none
    // ready.
    while (avcodec_receive_frame(decoder, frame) == 0) {
      on_frame(*frame);
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) == 0) {
    avcodec_send_packet(decoder, packet);
    av_packet_unref(packet);
    drain();
  }
  // A null packet puts the decoder into draining, which releases the frames it still holds back
  // for reordering.
  avcodec_send_packet(decoder, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
}

std::vector<std::vector<std::uint8_t>> DecodePictures(const std::string& path) {
  std::vector<std::vector<std::uint8_t>> pictures;
  DecodeFile(path, [&](const AVFrame& frame) {
    std::vector<std::uint8_t> luma;
    // Rows are copied one by one because linesize may exceed the width through padding.
    for (int y = 0; y < frame.height; ++y)
      luma.insert(luma.end(), frame.data[0] + y * frame.linesize[0], frame.data[0] + y * frame.linesize[0] + frame.width);
    pictures.push_back(std::move(luma));
  });
  return pictures;
}

}  // namespace dpg
