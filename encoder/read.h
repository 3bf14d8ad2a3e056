// Reading: the input's packets in the file's order, through the session,
// with a bound on sound read ahead of the pictures.  Sound read while no
// picture comes: once it runs kMaxSoundAheadSeconds past the last picture
// read, the video has ended (or has a long hole), and the sound is no
// longer read (the demuxer skips it) until a picture comes again.  Memory
// stays bounded.  When the input ends instead, the video had ended: the
// sound is read again from where it was skipped, to its end.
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
  // Whether sound is being skipped.
  bool Skipping() const { return skipping_; }
  // The input ended while sound was skipped: the sound is taken again, and
  // read from here (its first skipped packet's timestamp; none when that
  // had none).
  std::optional<std::int64_t> ReadAgain();

 private:
  AVStream* sound_;
  double since_picture_ = 0;  // seconds of sound read since the last picture
  std::int64_t last_pts_ = AV_NOPTS_VALUE;
  bool skipping_ = false;
  double skipped_from_ = 0;
  std::int64_t skipped_pts_ = AV_NOPTS_VALUE;
};

}  // namespace dpg::encoder
