// Source times onto the output's time line: which source frame each output
// picture shows, frames without timestamps, and breaks in the timestamps (a
// reset, a long jump ahead), which pictures and sound go through together.
// Plain arithmetic on exact times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

namespace dpg::encoder {

// A stream's timestamps that jump ahead by more than this, or back by more
// than kBreakBackSeconds, have a break: what follows is placed straight
// after what came before.
inline constexpr double kBreakAheadSeconds = 5;
inline constexpr double kBreakBackSeconds = 0.5;

enum class TStreamKind { Pictures, Sound };

// The breaks met so far, shared by the pictures' and the sound's time lines.
// The stream that meets a break first places what follows; the other, when
// it meets the break too, follows it by the same shift, so the two stay
// together.  A jump ahead in one stream while the other carries on through
// the gap is no break but a hole in that stream (a still picture, a silence).
class TTimestampBreaks {
 public:
  explicit TTimestampBreaks(bool has_sound) : has_sound_(has_sound) {}

  enum class TOutcome { Hole, New, Follow };
  struct TDecision {
    TOutcome outcome = TOutcome::Hole;
    double shift = 0;  // output time minus source time from here on (New, Follow)
  };

  // `stream` jumps: its next frame, due at output time `due`, comes at
  // `arrives` by the current shift, at source time `source`.  The times are
  // seconds.  Returns what to do; a new break is listed in the warnings.
  // known_hole: the stream is known to have a hole there (data that was not
  // read), so the jump is a break only when the other stream met one.
  TDecision Jump(TStreamKind stream, double source, double arrives, double due, bool known_hole = false);

  // The latest output time a stream has reached.
  void Reached(TStreamKind stream, double output_seconds) { reached_[Index(stream)] = output_seconds; }

  bool Any() const { return !breaks_.empty(); }
  // One sentence a break, with its output time (the first few of them).
  std::vector<std::string> Warnings() const;

 private:
  struct TBreak {
    TStreamKind found_by;
    double source;  // the source time after the break
    double shift;
  };
  static int Index(TStreamKind stream) { return stream == TStreamKind::Pictures ? 0 : 1; }

  bool has_sound_;
  std::vector<TBreak> breaks_;
  std::size_t passed_[2] = {0, 0};  // breaks each stream has gone through
  double reached_[2] = {0, 0};
  std::vector<std::string> warnings_;
  std::int64_t unlisted_ = 0;  // breaks beyond the listed ones
};

// The pictures' time line: each output picture k (at k / output rate)
// shows the source frame closest to it in time, the later of two equally
// close.  Frame times are first rounded to the source's own frame grid when
// they lie within one tick of it (Matroska stores milliseconds: a 30 fps
// frame at 33 ms is the one at 1/30 s).  Frames without a timestamp follow
// the one before by a frame at the source's rate.
class TPictureTimeline {
 public:
  // time_base: the timestamps'; grid: the source's frame rate (0/1: none
  // known); output: the output rate; breaks: shared with the sound, or null.
  TPictureTimeline(AVRational time_base, AVRational grid, AVRational output, TTimestampBreaks* breaks = nullptr);

  // The next frame, by its timestamp (AV_NOPTS_VALUE: none) and how long
  // it lasts (0: unknown).  Returns the output picture before which the
  // frame before it stops being shown.
  std::int64_t Add(std::int64_t pts, std::int64_t duration = 0);
  // A part's start, before any frame: output picture 0 is at this time
  // instead of at the first frame's (earlier frames fall before it).  Frames
  // without timestamps count from the stream's start, time 0.
  void StartAt(std::int64_t pts);
  // Whether a frame at pts, one source frame after the one before and
  // before the next, is closest to no output picture (the output rate is
  // below the source's): it need not be decoded when nothing refers to it.
  // False before the first frame and without a known source rate.
  bool NeverShown(std::int64_t pts) const;
  // The output picture before which the last frame stops being shown: after
  // its own duration, else a frame's time (see Interval).
  std::int64_t End() const;

  std::int64_t FramesWithoutTime() const { return without_time_; }
  // The last frame's time on the output's line, in seconds from picture 0.
  double LastSeconds() const { return Seconds(last_); }

 private:
  double Seconds(std::int64_t ticks) const;
  std::int64_t SlotCeil(std::int64_t twice_ticks) const;
  std::int64_t Interval() const;

  AVRational time_base_, grid_, output_;
  TTimestampBreaks* breaks_;
  // Times are ticks of 1 / unit_ seconds, which holds both the timestamps
  // and the grid's frame times exactly.
  std::int64_t unit_ = 1;
  std::int64_t per_pts_ = 1;   // ticks per timestamp step
  std::int64_t per_grid_ = 0;  // ticks per grid frame (0: no grid)
  bool started_ = false;
  bool has_start_ = false;       // StartAt was called
  std::int64_t start_pts_ = 0;
  bool anchored_ = false;        // a timestamp has come
  std::int64_t anchor_pts_ = 0;  // where the current stretch of timestamps starts
  std::int64_t offset_ = 0;      // and its time on the output's line
  std::int64_t last_ = 0;        // the last frame's time
  std::int64_t interval_ = 0;    // between the last two frames
  std::int64_t last_lasts_ = 0;  // the last frame's own duration (0: unknown)
  std::int64_t without_time_ = 0;
};

}  // namespace dpg::encoder
