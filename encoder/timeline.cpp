#include "timeline.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include "ffmpeg_support.h"

namespace dpg::encoder {

namespace {

constexpr std::size_t kListedBreaks = 10;

}  // namespace

// ---------------------------------------------------------------- breaks

TTimestampBreaks::TDecision TTimestampBreaks::Jump(TStreamKind stream, double source, double arrives, double due,
                                                   bool known_hole) {
  const int own = Index(stream), other = 1 - own;
  for (std::size_t k = passed_[own]; k < breaks_.size(); ++k)
    if (breaks_[k].found_by != stream && std::fabs(breaks_[k].source - source) <= kBreakAheadSeconds) {
      passed_[own] = k + 1;
      return {TOutcome::Follow, breaks_[k].shift};
    }
  const bool ahead = arrives > due;
  const bool other_exists = stream == TStreamKind::Sound || has_sound_;
  // The other stream carries on through the gap: it is closer to the jump's
  // end than to its start.
  if (known_hole || (ahead && other_exists && reached_[other] > (due + arrives) / 2)) return {};

  const double shift = due - source;
  breaks_.push_back({stream, source, shift});
  passed_[own] = breaks_.size();
  if (warnings_.size() < kListedBreaks)
    warnings_.push_back(std::string("The timestamps ") + (ahead ? "jump ahead" : "go back") + " by " +
                        FormatTime(std::fabs(arrives - due)) + " at " + FormatTime(due) + ": " +
                        (ahead ? "the gap is left out, and " : "") +
                        "what follows is placed straight after what came before.");
  else
    ++unlisted_;
  return {TOutcome::New, shift};
}

std::vector<std::string> TTimestampBreaks::Warnings() const {
  std::vector<std::string> all = warnings_;
  if (unlisted_ > 0)
    all.push_back("The timestamps break " + std::to_string(unlisted_) + " more times; each is closed the same way.");
  return all;
}

// ---------------------------------------------------------------- pictures

TPictureTimeline::TPictureTimeline(AVRational time_base, AVRational grid, AVRational output,
                                   TTimestampBreaks* breaks)
    : time_base_(time_base), grid_(grid), output_(output), breaks_(breaks) {
  const bool usable = grid.num > 0 && grid.den > 0 && std::int64_t(time_base.den) * grid.num < (std::int64_t(1) << 40);
  if (usable) {
    unit_ = std::int64_t(time_base.den) * grid.num;
    per_pts_ = std::int64_t(time_base.num) * grid.num;
    per_grid_ = std::int64_t(grid.den) * time_base.den;
  } else {
    grid_ = {0, 1};
    unit_ = time_base.den;
    per_pts_ = time_base.num;
  }
}

double TPictureTimeline::Seconds(std::int64_t ticks) const { return double(ticks) / double(unit_); }

// The first output picture at or after half the given time.
std::int64_t TPictureTimeline::SlotCeil(std::int64_t twice_ticks) const {
  return av_rescale_rnd(twice_ticks, output_.num, 2 * unit_ * output_.den, AV_ROUND_UP);
}

// One frame's time: the last gap between frames, else a frame of the
// source's rate, else of the output's.
std::int64_t TPictureTimeline::Interval() const {
  if (interval_ > 0) return interval_;
  if (per_grid_ > 0) return per_grid_;
  return std::max<std::int64_t>(1, av_rescale(unit_, output_.den, output_.num));
}

namespace {

// The time rounded to the grid when it lies within a tick of a grid point.
std::int64_t OnGrid(std::int64_t time, std::int64_t per_grid, std::int64_t tick) {
  if (per_grid <= 2 * tick) return time;
  const std::int64_t half = per_grid / 2;
  const std::int64_t index = time >= 0 ? (time + half) / per_grid : -((half - time) / per_grid);
  const std::int64_t snapped = index * per_grid;
  return std::llabs(time - snapped) <= tick ? snapped : time;
}

}  // namespace

std::int64_t TPictureTimeline::Add(std::int64_t pts, std::int64_t duration) {
  const std::int64_t lasts = duration > 0 ? duration * per_pts_ : 0;
  // Where a frame without a timestamp goes: after the one before, or, the
  // first, at the stream's start (a part's start is measured from there).
  std::int64_t time = started_ ? last_ + Interval() : has_start_ ? -start_pts_ * per_pts_ : 0;
  if (pts == AV_NOPTS_VALUE) {
    ++without_time_;
  } else {
    if (!anchored_) {
      anchored_ = true;
      anchor_pts_ = pts;
      offset_ = has_start_ ? (pts - start_pts_) * per_pts_ : time;
    }
    const std::int64_t arrives = offset_ + (pts - anchor_pts_) * per_pts_;
    const std::int64_t ahead = std::llround(kBreakAheadSeconds * unit_), back = std::llround(kBreakBackSeconds * unit_);
    if (breaks_ != nullptr && started_ && (arrives > time + ahead || arrives < last_ - back)) {
      const double source = pts * av_q2d(time_base_);
      const TTimestampBreaks::TDecision decision =
          breaks_->Jump(TStreamKind::Pictures, source, Seconds(arrives), Seconds(time));
      if (decision.outcome != TTimestampBreaks::TOutcome::Hole) {
        offset_ = decision.outcome == TTimestampBreaks::TOutcome::New
                      ? time
                      : std::llround((source + decision.shift) * double(unit_));
        anchor_pts_ = pts;
      }
    }
    time = offset_ + OnGrid((pts - anchor_pts_) * per_pts_, per_grid_, per_pts_);
  }
  if (!started_) {
    started_ = true;
    last_ = time;
    last_lasts_ = lasts;
    return 0;
  }
  time = std::max(time, last_);  // a frame a little early is taken as at the same time
  const std::int64_t until = SlotCeil(last_ + time);
  if (time > last_) interval_ = time - last_;
  last_ = time;
  last_lasts_ = lasts;
  if (breaks_ != nullptr) breaks_->Reached(TStreamKind::Pictures, Seconds(last_));
  return until;
}

void TPictureTimeline::StartAt(std::int64_t pts) {
  has_start_ = true;
  start_pts_ = pts;
}

bool TPictureTimeline::NeverShown(std::int64_t pts) const {
  if (!anchored_ || per_grid_ == 0 || pts == AV_NOPTS_VALUE) return false;
  const std::int64_t time = offset_ + OnGrid((pts - anchor_pts_) * per_pts_, per_grid_, per_pts_);
  // Shown from halfway after the frame before to halfway before the next.
  return SlotCeil(2 * time - per_grid_) == SlotCeil(2 * time + per_grid_);
}

std::int64_t TPictureTimeline::End() const {
  return av_rescale_rnd(last_ + (last_lasts_ > 0 ? last_lasts_ : Interval()), output_.num, unit_ * output_.den,
                        static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

}  // namespace dpg::encoder
