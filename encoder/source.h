// A video opened for reading its pictures: the container, the video stream
// and the sound chosen, their decoders, and what the streams say about
// their pictures and times.  Shared by the encoder and the preview, so both
// open a file the same way and fail with the same words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "clock.h"
#include "ffmpeg_support.h"

namespace dpg::encoder {

struct TInput {
  TFormatPtr format;
  AVStream* video = nullptr;
  AVStream* audio = nullptr;  // none: silence
};

// Opens path (a regular file only: FFmpeg's open of a FIFO would wait for a
// writer) and finds its streams: the video (never a cover picture), and
// the audio_track-th audio stream (from 0), else the best one.  Every other
// stream is discarded.  Throws naming path.
TInput OpenInput(const std::string& path, const std::optional<int>& audio_track);

// Opens a file of sound alone (an encoded stream) with its audio stream.
TInput OpenSoundFile(const std::string& path);

// How many times OpenInput opened a file, in this process: a run opens its
// input once.
std::int64_t InputsOpened();

// A decoder for the stream, on threads (0: one per core).
TCodecPtr OpenDecoder(const AVStream* stream, const std::string& path, int threads);

// The stream's display matrix (its rotation), or null.
const int32_t* DisplayMatrix(const AVStream* stream);

// The source's own frame rate: the grid its timestamps lie on.
AVRational SourceFrameRate(const AVStream* stream);
// How long a decoded frame lasts, on its stream's time base (0: unknown).
std::int64_t FrameDuration(const AVFrame& frame);

// The file's stated length in seconds, else the video stream's; 0 when
// neither tells.
double StatedDuration(const AVFormatContext& format, const AVStream& video);

}  // namespace dpg::encoder
