/*
 * Turns FFmpeg's C conventions into owned objects and exceptions. The int that an FFmpeg call
 * returned goes to CheckOpen, CheckRead or CheckStep; a negative one becomes an error code in
 * FfmpegError and is thrown with the file's path, while 0 and above pass. OpenLocalInput hands
 * back the raw result for its caller to check.
 */
#include "ffmpeg_support.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "errors.h"
#include "text.h"

namespace dpg::encoder {

TFramePtr NewFrame() {
  TFramePtr frame(av_frame_alloc());
  if (!frame) throw EOutOfMemory();
  return frame;
}

TPacketPtr NewPacket() {
  TPacketPtr packet(av_packet_alloc());
  if (!packet) throw EOutOfMemory();
  return packet;
}

std::string LocalFileUrl(const std::string& path) { return "file:" + NativePath(AbsolutePath(path)); }

int OpenLocalInput(AVFormatContext** context, const std::string& path) {
  AVDictionary* options = nullptr;
  // pattern_type: a picture's name is no pattern of numbered pictures
  // ("shot%d.png" is not shot1.png).
  if (av_dict_set(&options, "protocol_whitelist", "file", 0) < 0 ||
      av_dict_set(&options, "pattern_type", "none", 0) < 0) {
    // The first entry may be in the dictionary already when the second one fails.
    av_dict_free(&options);
    return AVERROR(ENOMEM);
  }
  const int result = avformat_open_input(context, LocalFileUrl(path).c_str(), nullptr, &options);
  // avformat_open_input leaves the entries it did not use in options, so they are freed whether it
  // succeeded or not.
  av_dict_free(&options);
  return result;
}

namespace {

class TFfmpegCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "ffmpeg"; }
  std::string message(int averror) const override {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return text;
  }
};

}  // namespace

const std::error_category& FfmpegErrorCategory() {
  // Error categories are compared by address, so every code must refer to this one object.
  static const TFfmpegCategory category;
  return category;
}

std::error_code FfmpegError(int averror) {
  // AVERROR(e) is -e for the C library's errno values; FFmpeg's own codes
  // are tags far outside errno's range.
  if (averror < 0 && -averror < 4096) return CLibraryError(-averror);
  // On Linux AVERROR(ENOENT) is -2 and has become the system's error 2 above; AVERROR_EOF,
  // hundreds of millions below zero, comes here.
  return {averror, FfmpegErrorCategory()};
}

void CheckOpen(int result, const std::string& path) {
  if (result < 0) throw EFOpenError(path, FfmpegError(result));
}

void CheckRead(int result, const std::string& path) {
  if (result < 0) throw EReadError(path, FfmpegError(result));
}

void CheckStep(int result, const std::string& path, const std::string& step) {
  if (result < 0) FailStep(path, step + ": " + ErrorText(FfmpegError(result)));
}

void FailStep(const std::string& path, const std::string& reason) {
  throw Exception("Cannot encode file \"" + AbsolutePath(path) + "\". " + reason);
}

std::string FormatTime(double seconds) {
  // The negated test turns NaN into 0 as well as negative times.
  if (!(seconds >= 0)) seconds = 0;
  const long whole_minutes = static_cast<long>(seconds / 60);
  char text[32];
  // The seconds are padded to five characters: 125.25 gives 2 minutes and 5.25 seconds, "2:05.25".
  std::snprintf(text, sizeof text, "%ld:%05.2f", whole_minutes, seconds - 60.0 * whole_minutes);
  return text;
}

}  // namespace dpg::encoder
