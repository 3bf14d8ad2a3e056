// A source session: the input opened and probed once for a run, and the
// plan worked out once, before any pass: the streams, the clock, the
// output's rate, the part, the subtitles and the loudness gain.  Every
// pass reads the input through the session, from its start again.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "encode.h"
#include "ffmpeg_support.h"
#include "part.h"
#include "picture_layout.h"
#include "source.h"

namespace dpg::encoder {

// Called often while the plan is made; what it throws ends the run (a
// cancel).
using TCancelCheck = std::function<void()>;

// The loudness gain: the source's measure and the filters that bring it to
// the target.
struct TLoudnessPlan {
  double before = 0;  // LUFS
  double gain_decibels = 0;
  bool limited = false;
  std::string filters;  // libavfilter's chain
};

class TSourceSession {
 public:
  TSourceSession(const std::string& path, const TEncodeOptions& options, const TCancelCheck& cancel = {});

  const std::string& Path() const { return path_; }
  TInput& Input() { return input_; }
  AVFormatContext& Format() { return *input_.format; }
  const TSourceClock& Clock() const { return clock_; }
  const TFrameRate& Rate() const { return rate_; }
  const TPart& Part() const { return part_; }
  int Channels() const { return channels_; }
  // The length to be encoded, in seconds (0 when unknown): for progress.
  double Duration() const { return duration_; }
  // The output picture to capture as a thumbnail (none: -1).
  std::int64_t ThumbnailSlot() const { return thumbnail_slot_; }
  const std::optional<TLoudnessPlan>& Loudness() const { return loudness_; }
  // Why the sound is not normalised although it was asked for (no sound,
  // silence, too short to measure); empty otherwise.
  const std::string& LoudnessSkipped() const { return loudness_skipped_; }

  const std::optional<TSubtitleSource>& Subtitles() const { return subtitles_; }
  // Whether the text subtitles bring their own styles (ASS, SSA).
  bool SubtitlesStyled() const { return subtitles_styled_; }
  // The clock the subtitles' own times are on.
  const TSourceClock& SubtitleClock() const { return subtitle_clock_; }

  // The next packet (av_read_frame's result).
  int ReadPacket(AVPacket& packet);
  // Back to the input's start for another pass.
  void Rewind();
  // Before a seek of the input: what was read ahead is not read next.
  void DropReadAhead() { read_ahead_.clear(), read_error_ = 0; }

 private:
  // Opens the input; the streams read are those of discards, where given.
  void Open(const std::vector<AVDiscard>& discards = {});
  void PlanSubtitles();
  void PlanLoudness(const TEncodeOptions& options, const TCancelCheck& cancel);

  std::string path_;
  std::optional<int> audio_track_;
  TInput input_;
  TSourceClock clock_;
  TFrameRate rate_;
  TPart part_;
  int channels_ = 2;
  double duration_ = 0;
  std::int64_t thumbnail_slot_ = -1;
  std::optional<TLoudnessPlan> loudness_;
  std::string loudness_skipped_;
  std::optional<TSubtitleSource> subtitles_;
  bool subtitles_styled_ = false;
  TSourceClock subtitle_clock_;

  // The first packets of the video and of the sound after the input was
  // opened, to know that a rewind got back to them; the packets read to
  // find them, for the next reads.
  struct TFirstPacket {
    int stream = -1;
    std::int64_t position = -1, dts = AV_NOPTS_VALUE, pts = AV_NOPTS_VALUE;
    int size = 0;
    bool operator==(const TFirstPacket&) const = default;
  };
  struct TFirstPackets {
    std::optional<TFirstPacket> video, sound;
    bool operator==(const TFirstPackets&) const = default;
  };
  TFirstPackets ReadAhead();
  TFirstPackets first_;
  std::deque<TPacketPtr> read_ahead_;
  int read_error_ = 0;  // what reading ahead met, for the read after its packets
};

// How many loudness measures of an input were made in this process: a run
// makes one (and a limiter's corrections), however many passes it has.
std::int64_t LoudnessPlansMade();

}  // namespace dpg::encoder
