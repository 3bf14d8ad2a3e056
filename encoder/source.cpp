/*
 * Opens media files and picks the streams to read. OpenInput and OpenSoundFile share one
 * open-and-probe step, then choose streams; the resulting TInput owns the container, and its
 * stream pointers point into it. OpenDecoder builds a decoder from a chosen stream's parameters,
 * and the remaining functions read rotation, rate and duration with fallbacks for what a file
 * leaves unsaid.
 */
#include "source.h"

#include <atomic>

#include "errors.h"
#include "paths.h"
#include "text.h"

namespace dpg::encoder {

namespace {

// Shared by the whole process, and atomic so that opens on several threads are all counted.
std::atomic<std::int64_t> inputs_opened{0};

TFormatPtr OpenAndProbe(const std::string& path) {
  RefuseNonRegularFile(path);
  AVFormatContext* context = nullptr;
  CheckOpen(OpenLocalInput(&context, path), path);
  // Ownership is taken before the probe, so a throw from it still releases the context.
  TFormatPtr format(context);
  CheckRead(avformat_find_stream_info(context, nullptr), path);
  return format;
}

}  // namespace

std::int64_t InputsOpened() { return inputs_opened; }

TInput OpenSoundFile(const std::string& path) {
  TInput input{OpenAndProbe(path)};
  const int best = av_find_best_stream(input.format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (best < 0) throw Exception("Cannot read file \"" + AbsolutePath(path) + "\". It has no audio stream.");
  input.audio = input.format->streams[best];
  return input;
}

TInput OpenInput(const std::string& path, const std::optional<int>& audio_track) {
  TInput input{OpenAndProbe(path)};
  // Counted once the probe has succeeded, so a file then refused for lacking a video stream counts
  // too.
  ++inputs_opened;
  AVFormatContext* context = input.format.get();

  // A cover picture is a video stream of one picture: not the video.
  for (unsigned k = 0; k < context->nb_streams; ++k) {
    AVStream* stream = context->streams[k];
    // The chosen streams are switched back on at the end, once both choices are made.
    stream->discard = AVDISCARD_ALL;
    if (input.video == nullptr && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
      input.video = stream;
  }
  // FFmpeg's choice replaces the first video found above, unless it is a cover: with a cover as
  // stream 0 and a video as stream 1, a best of 0 leaves stream 1 chosen.
  const int best_video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (best_video >= 0 && !(context->streams[best_video]->disposition & AV_DISPOSITION_ATTACHED_PIC))
    input.video = context->streams[best_video];
  if (input.video == nullptr)
    throw Exception("Cannot read file \"" + AbsolutePath(path) + "\". It has no video stream.");

  if (audio_track) {
    int seen = 0;
    // The count moves on at audio streams alone, as the type is tested first. With video, audio,
    // subtitles, audio and track 1, stream 1 is seen as 0 and stream 3 is taken. When none
    // matches, seen ends as the number of audio tracks, which the message gives.
    for (unsigned k = 0; k < context->nb_streams && input.audio == nullptr; ++k)
      if (context->streams[k]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && seen++ == *audio_track)
        input.audio = context->streams[k];
    if (input.audio == nullptr)
      throw Exception("Cannot read file \"" + AbsolutePath(path) + "\". It has no audio track " +
                      std::to_string(*audio_track) + " (it has " + std::to_string(seen) + ", counted from 0).");
  } else {
    // Passing the video's index favours sound of the same program. Finding none is no error here:
    // audio stays null.
    const int best_audio = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, input.video->index, nullptr, 0);
    if (best_audio >= 0) input.audio = context->streams[best_audio];
  }
  input.video->discard = AVDISCARD_DEFAULT;
  if (input.audio != nullptr) input.audio->discard = AVDISCARD_DEFAULT;
  return input;
}

TCodecPtr OpenDecoder(const AVStream* stream, const std::string& path, int threads) {
  const char* kind = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr)
    throw Exception("Cannot read file \"" + AbsolutePath(path) + "\". Its " + kind + " codec (" +
                    avcodec_get_name(stream->codecpar->codec_id) + ") is not supported.");
  TCodecPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder) throw EOutOfMemory();
  CheckRead(avcodec_parameters_to_context(decoder.get(), stream->codecpar), path);
  // Tells the decoder the unit of the packets' timestamps.
  decoder->pkt_timebase = stream->time_base;
  decoder->thread_count = threads;  // 0: one per core
  // Frame threads hold pictures back, so the decoder must be drained at the end to get the last
  // ones.
  decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  CheckRead(avcodec_open2(decoder.get(), codec, nullptr), path);
  return decoder;
}

// FFmpeg 6.1 moved stream side data into the codec parameters; older ones
// (Debian 12's 5.1) have it on the stream.
const int32_t* DisplayMatrix(const AVStream* stream) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 30, 100)
  const AVPacketSideData* data = av_packet_side_data_get(
      stream->codecpar->coded_side_data, stream->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
  const std::size_t size = data != nullptr ? data->size : 0;
  const std::uint8_t* bytes = data != nullptr ? data->data : nullptr;
#else
  std::size_t size = 0;
  const std::uint8_t* bytes = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
#endif
  // The matrix is nine 32-bit numbers, 36 bytes; missing or shorter data gives null. The pointer
  // is into the stream's own data, so it must not be freed or used after the container closes.
  return size >= 9 * sizeof(int32_t) ? reinterpret_cast<const int32_t*>(bytes) : nullptr;
}

AVRational SourceFrameRate(const AVStream* stream) {
  // The average rate stands in when the base rate is unset, and is returned unchecked: it may be
  // unset as well.
  return stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0 ? stream->r_frame_rate : stream->avg_frame_rate;
}

// FFmpeg 6.0 named the frame's duration "duration"; older ones (Debian
// 12's 5.1) call it pkt_duration.
std::int64_t FrameDuration(const AVFrame& frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
  return frame.duration;
#else
  return frame.pkt_duration;
#endif
}

double StatedDuration(const AVFormatContext& format, const AVStream& video) {
  // The container's duration is in microseconds: 90500000 gives 90.5. An unknown one is negative
  // and so falls through to the stream's.
  if (format.duration > 0) return format.duration / double(AV_TIME_BASE);
  return video.duration > 0 ? Seconds(video.duration, video.time_base) : 0;
}

}  // namespace dpg::encoder
