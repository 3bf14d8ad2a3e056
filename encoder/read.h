// Reading: the input's packets in the file's order, through the session,
// with a bound on sound read ahead of the pictures.  Sound read while no
// picture comes: once it runs kMaxSoundAheadSeconds past the last picture
// read, the video has ended (or has a long hole), and the sound is no
// longer read (the demuxer skips it) until a picture comes again.  Memory
// stays bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "clock.h"
#include "ffmpeg_support.h"

namespace dpg::encoder {

inline constexpr double kMaxSoundAheadSeconds = 30;

class TSoundAhead {
 public:
  explicit TSoundAhead(AVStream* sound) : sound_(sound) {}

  // A packet of the sound: false when it is to be skipped; reading_at:
  // where the reading is (seconds).
  bool Keep(const AVPacket& packet, double reading_at);
  // A picture came at reading_at: the sound is read again.  Returns the
  // stretch whose sound was left out, when some was.
  std::optional<std::pair<double, double>> PictureCame(double reading_at);

 private:
  AVStream* sound_;
  double since_picture_ = 0;  // seconds of sound read since the last picture
  std::int64_t last_pts_ = AV_NOPTS_VALUE;
  bool skipping_ = false;
  double skipped_from_ = 0;
};

}  // namespace dpg::encoder
