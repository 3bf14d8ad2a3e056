// Decoding: a stream's packets into frames.  A damaged packet is skipped
// with a warning that gives its time; the run's warnings are gathered in
// one list of bounded length.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "clock.h"
#include "ffmpeg_support.h"

namespace dpg::encoder {

class TWarnings {
 public:
  void Add(std::string warning) { list_.push_back(std::move(warning)); }
  // What was found, what came of it, and FFmpeg's reason; only the first
  // few of these are listed.
  void Damaged(const std::string& what, const std::string& outcome, int error);
  // The first damage met ("what: reason"), or empty.
  const std::string& FirstError() const { return first_error_; }
  std::vector<std::string>& List() { return list_; }

 private:
  std::vector<std::string> list_;
  std::string first_error_;
};

class TDecoder {
 public:
  // A decoder for stream (of the file path, on clock), on threads (0: one
  // per core).
  TDecoder(const AVStream& stream, const std::string& path, int threads, const TSourceClock& clock,
           TWarnings& warnings);

  AVCodecContext& Context() { return *codec_; }

  // Feeds a packet (nullptr: the end) and hands on each frame it gives;
  // `reading_at` is the time of the reading, for a damage without a time.
  void Send(const AVPacket* packet, double reading_at, const std::function<void(AVFrame*)>& take);

 private:
  TCodecPtr codec_;
  AVRational time_base_;
  bool video_;
  TSourceClock clock_;
  TWarnings& warnings_;
  TFramePtr frame_;
};

}  // namespace dpg::encoder
