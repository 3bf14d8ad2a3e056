// What the encoder needs around FFmpeg's C interface: owners that free its
// objects, and its error codes as exceptions that name the file.
#pragma once

#include <memory>
#include <string>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace dpg::encoder {

struct TFormatCloser { void operator()(AVFormatContext* p) const { avformat_close_input(&p); } };
struct TCodecFreer { void operator()(AVCodecContext* p) const { avcodec_free_context(&p); } };
struct TFrameFreer { void operator()(AVFrame* p) const { av_frame_free(&p); } };
struct TPacketFreer { void operator()(AVPacket* p) const { av_packet_free(&p); } };
struct TSwrFreer { void operator()(SwrContext* p) const { swr_free(&p); } };
struct TSwsFreer { void operator()(SwsContext* p) const { sws_freeContext(p); } };
struct TFifoFreer { void operator()(AVAudioFifo* p) const { av_audio_fifo_free(p); } };

// A channel layout that frees what a copy of a custom one holds.
struct TChannelLayout {
  AVChannelLayout value{};
  TChannelLayout() = default;
  ~TChannelLayout() { av_channel_layout_uninit(&value); }
  TChannelLayout(const TChannelLayout&) = delete;
  TChannelLayout& operator=(const TChannelLayout&) = delete;
};

using TFormatPtr = std::unique_ptr<AVFormatContext, TFormatCloser>;
using TCodecPtr = std::unique_ptr<AVCodecContext, TCodecFreer>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameFreer>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketFreer>;
using TSwrPtr = std::unique_ptr<SwrContext, TSwrFreer>;
using TSwsPtr = std::unique_ptr<SwsContext, TSwsFreer>;
using TFifoPtr = std::unique_ptr<AVAudioFifo, TFifoFreer>;

TFramePtr NewFrame();
TPacketPtr NewPacket();

// The path as a URL of FFmpeg's file protocol, made absolute: a name such
// as "ep1:final.mp4" or "concat:a|b" is the file of that name, never a URL
// of another protocol.
std::string LocalFileUrl(const std::string& path);

// avformat_open_input for the file at path and nothing else: its URL is
// LocalFileUrl(path), what the file's format opens in turn (a playlist's
// entries) may be local files only, and a picture's name is never taken
// for a pattern of numbered pictures.  Returns FFmpeg's result.
int OpenLocalInput(AVFormatContext** context, const std::string& path);

// FFmpeg's error codes (negative AVERROR values) as error codes whose text is
// FFmpeg's own; codes that wrap an errno value are mapped to the system's.
const std::error_category& FfmpegErrorCategory();
std::error_code FfmpegError(int averror);

// Throws when result is an error: "<what> file "<path>". <FFmpeg's reason>".
void CheckOpen(int result, const std::string& path);
void CheckRead(int result, const std::string& path);
// A failure of the codec machinery (setting up a codec, the resampler),
// named with the input file and the step.
void CheckStep(int result, const std::string& path, const std::string& step);
[[noreturn]] void FailStep(const std::string& path, const std::string& reason);

// A time as minutes and seconds for messages: "1:02.50".
std::string FormatTime(double seconds);

}  // namespace dpg::encoder
