/*
 * Runs one round of an FFmpeg encoder: one frame goes in, then packets are pulled and written
 * until none is ready.
 */
#include "write.h"

namespace dpg::encoder {

std::int64_t EncodeAndWrite(AVCodecContext& encoder, const AVFrame* frame, TOutputFile& out,
                            const std::string& input, const std::function<void()>& after_packet) {
  CheckStep(avcodec_send_frame(&encoder, frame), input, "Encoding");
  TPacketPtr packet = NewPacket();
  std::int64_t packets = 0;
  for (;;) {
    const int result = avcodec_receive_packet(&encoder, packet.get());
    // Neither code is a failure: EAGAIN asks for another frame, EOF ends the flush.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return packets;
    CheckStep(result, input, "Encoding");
    out.Write(packet->data, static_cast<std::size_t>(packet->size));
    av_packet_unref(packet.get());
    if (after_packet) after_packet();
    ++packets;
  }
}

}  // namespace dpg::encoder
