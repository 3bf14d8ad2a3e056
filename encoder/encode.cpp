// The loop that drives the stages: the session's packets are decoded, the
// video's frames picked onto the output's pictures (drawn through the
// picture chain and encoded), the sound's placed on the same time line
// (with the loudness gain) and encoded; one pass, or two.
#include "encode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

extern "C" {
#include <libavutil/parseutils.h>
}

#include "audio_filter.h"
#include "bitmap_subtitles.h"
#include "decode.h"
#include "encode_options.h"
#include "errors.h"
#include "ffmpeg_support.h"
#include "loudness.h"
#include "output_file.h"
#include "read.h"
#include "session.h"
#include "sound.h"
#include "source.h"
#include "subtitles.h"
#include "text.h"
#include "timeline.h"
#include "two_pass.h"
#include "video_path.h"

namespace dpg::encoder {

namespace {

// An input that ends this much before its stated duration was probably cut
// short: the output is shorter than the user expects.
constexpr double kShortBySeconds = 1, kShortByFraction = 0.05;

class TEncodeRun {
 public:
  TEncodeRun(TSourceSession& session, const TEncodeOptions& options, const std::string& video_out,
             const std::string& audio_out, const TEncodeProgress& progress, TTwoPass& two_pass)
      : session_(session),
        input_(session.Input()),
        clock_(session.Clock()),
        rate_(session.Rate()),
        part_(session.Part()),
        video_decoder_(*input_.video, session.Path(), options.threads, clock_, warnings_),
        video_file_(video_out),
        audio_file_(audio_out),
        breaks_(input_.audio != nullptr),
        video_(session.Path(), options, rate_, input_.video, clock_, breaks_, video_file_, two_pass),
        audio_rate_(options.audio_rate),
        audio_(session.Path(), options, session.Channels(),
               input_.audio ? input_.audio->time_base : AVRational{1, 1}, breaks_, audio_file_),
        sound_ahead_(input_.audio),
        progress_(progress),
        started_at_(std::chrono::steady_clock::now()),
        pass_(two_pass.pass) {
    if (input_.audio) audio_decoder_.emplace(*input_.audio, session.Path(), options.threads, clock_, warnings_);
    if (session.Subtitles()) bitmaps_ = OpenBitmapSubtitles(*session.Subtitles(), session.Path(), session.Format());
    // Frames left out need not be decoded when nothing refers to them; the
    // nominal rate tells which are left out only for a constant rate.
    skip_unshown_ = av_cmp_q(input_.video->avg_frame_rate, input_.video->r_frame_rate) == 0 &&
                    av_cmp_q(input_.video->avg_frame_rate, rate_.output) > 0;
    // The first pass's sound is not kept: it is not made louder.
    if (session.Loudness() && pass_ != 1) gain_.emplace(session.Loudness()->filters, input_.audio->time_base, session.Path());
    video_.CaptureAt(session.ThumbnailSlot());
    result_.source_has_audio = input_.audio != nullptr;
  }

  TEncodeResult Run(bool thumbnail) {
    TPacketPtr packet = NewPacket();
    StartPart();
    bool input_ended = false;
    while (!PartRead()) {
      const int result = session_.ReadPacket(*packet);
      if (result == AVERROR(EAGAIN)) continue;
      if (result == AVERROR_EOF) {
        input_ended = true;
        break;
      }
      if (result < 0) {
        if (result > -4096) CheckRead(result, session_.Path());  // the system's error: fail
        warnings_.Damaged("Unreadable data at " + FormatTime(last_read_seconds_), "ends the video early", result);
        break;
      }
      Dispatch(*packet);
      av_packet_unref(packet.get());
      Report(false);
    }
    video_decoder_.Send(nullptr, last_read_seconds_, [this](AVFrame* frame) { TakeVideo(frame); });
    video_read_ = true;
    if (sound_ahead_.Skipping()) ReadSkippedSound(input_ended);
    if (audio_decoder_) audio_decoder_->Send(nullptr, last_read_seconds_, [this](AVFrame* frame) { TakeAudio(frame); });
    if (gain_) gain_->Filter(nullptr, [this](AVFrame* filtered) { audio_.Take(filtered); });
    HoldForSound();
    CheckPicturesCame();
    video_.Finish();
    Conclude(thumbnail);
    video_file_.Close();
    audio_file_.Close();
    Report(true);
    return std::move(result_);
  }

 private:
  void Dispatch(AVPacket& packet) {
    if (packet.stream_index == input_.video->index) {
      if (packet.dts != AV_NOPTS_VALUE) last_read_seconds_ = clock_.Seconds(packet.dts, input_.video->time_base);
      ResumeSound();
      if (video_.Ended()) return;
      const bool skip = skip_unshown_ && packet.pts != AV_NOPTS_VALUE && video_.WillDrop(packet.pts);
      video_decoder_.Context().skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      video_decoder_.Send(&packet, last_read_seconds_, [this](AVFrame* frame) { TakeVideo(frame); });
    } else if (input_.audio && packet.stream_index == input_.audio->index) {
      if (packet.pts != AV_NOPTS_VALUE) last_audio_seconds_ = clock_.Seconds(packet.pts, input_.audio->time_base);
      if (sound_ahead_.Keep(packet, last_read_seconds_))
        audio_decoder_->Send(&packet, last_read_seconds_, [this](AVFrame* frame) { TakeAudio(frame); });
    } else if (bitmaps_ && packet.stream_index == bitmaps_->EmbeddedStream()) {
      bitmaps_->Take(packet);
    }
  }

  // A picture after sound that was skipped: the sound is read again, and
  // what was left out within the video is named.
  void ResumeSound() {
    const auto skipped = sound_ahead_.PictureCame(last_read_seconds_);
    if (!skipped) return;
    audio_.SkippedUntilNow();
    if (video_started_)
      warnings_.Add("No picture came from " + FormatTime(skipped->first) + " to " + FormatTime(skipped->second) +
                    ": the sound there was left out (silence).");
  }

  // The input ended while sound was skipped for want of pictures: the video
  // had ended there, not paused.  The sound is read again from where it was
  // skipped, to its end (or the part's), under the held last picture.
  void ReadSkippedSound(bool input_ended) {
    const double skipped_at = last_audio_seconds_;
    const std::optional<std::int64_t> from = sound_ahead_.ReadAgain();
    if (!input_ended || video_.Ended() || !HoldsForSound()) return;
    const int sound = input_.audio->index;
    if (!from || avformat_seek_file(&session_.Format(), sound, std::numeric_limits<std::int64_t>::min(), *from,
                                    *from, 0) < 0) {
      warnings_.Add("The sound after " + FormatTime(skipped_at) + " could not be read again: it is left out.");
      return;
    }
    session_.DropReadAhead();
    TPacketPtr packet = NewPacket();
    while (!PartRead()) {
      const int result = session_.ReadPacket(*packet);
      if (result == AVERROR(EAGAIN)) continue;
      if (result < 0) {
        if (result != AVERROR_EOF && result > -4096) CheckRead(result, session_.Path());
        break;
      }
      // What comes before the skipped packet was taken the first time.
      if (packet->stream_index == sound && (packet->pts == AV_NOPTS_VALUE || packet->pts >= *from)) {
        if (packet->pts != AV_NOPTS_VALUE) last_audio_seconds_ = clock_.Seconds(packet->pts, input_.audio->time_base);
        audio_decoder_->Send(packet.get(), last_audio_seconds_, [this](AVFrame* frame) { TakeAudio(frame); });
      }
      av_packet_unref(packet.get());
      Report(false);
    }
  }

  // Once the video is read to its end, its last picture is held while the
  // sound goes on, as players show it: up to the sound's end as read, when
  // the sound began within the pictures or a hole after them (not a break:
  // sound that starts long after the pictures is none of theirs).  The
  // sound is encoded as the pictures are made.
  void HoldForSound() {
    if (!video_read_ || !HoldsForSound()) return;
    video_.Hold(av_rescale(audio_.SoundReached(), rate_.output.num, std::int64_t(audio_rate_) * rate_.output.den));
    audio_.EncodeUntil(SlotToSamples(video_.Shown()));
  }

  bool HoldsForSound() const {
    const std::optional<std::int64_t> from = audio_.SoundFrom();
    return from && *from < SlotToSamples(video_.End()) + std::llround(kBreakAheadSeconds * audio_rate_);
  }

  std::int64_t SlotToSamples(std::int64_t slot) const {
    return av_rescale(slot, std::int64_t(audio_rate_) * rate_.output.den, rate_.output.num);
  }

  void CheckPicturesCame() {
    const std::string& path = session_.Path();
    if (!video_started_) {
      std::string reason = "No picture could be decoded";
      if (!warnings_.FirstError().empty()) reason += ". " + warnings_.FirstError();
      throw Exception("Cannot read file \"" + AbsolutePath(path) + "\". " + reason + ".");
    }
    // The last frame's time from the part's start: frames without
    // timestamps have theirs counted.
    const double last_frame = video_.LastFrameSeconds();
    if (part_.start_pts && last_frame < 0)
      throw Exception("Cannot encode file \"" + AbsolutePath(path) + "\". The video ends at " +
                      FormatTime(part_.start_seconds + last_frame) + ", before the start asked for (" +
                      FormatTime(part_.start_seconds) + ").");
  }

  // The result, with the sound ended at the pictures' length.
  void Conclude(bool thumbnail) {
    WarnIfUntimed();
    for (std::string& warning : warnings_.List()) result_.warnings.push_back(std::move(warning));
    for (const std::string& warning : breaks_.Warnings()) result_.warnings.push_back(warning);
    result_.pictures = video_.Pictures();
    result_.fps = av_q2d(rate_.output);
    result_.duration_seconds = result_.pictures / result_.fps;
    result_.passes = pass_ == 0 ? 1 : 2;
    if (part_.start_pts || part_.pictures != std::numeric_limits<std::int64_t>::max())
      result_.part_start = part_.start_seconds;
    if (!session_.LoudnessSkipped().empty()) result_.warnings.push_back(session_.LoudnessSkipped());
    if (gain_) {
      result_.loudness_before = session_.Loudness()->before;
      result_.gain_decibels = session_.Loudness()->gain_decibels;
      result_.limited = session_.Loudness()->limited;
    }
    WarnIfShort();
    if (session_.Subtitles()) {
      result_.subtitled_pictures = bitmaps_ ? bitmaps_->FramesOverlaid() : video_.SubtitledPictures();
      if (auto warning = NothingDrawnWarning(*session_.Subtitles(), session_.Path(), result_.subtitled_pictures))
        result_.warnings.push_back(*warning);
    }
    audio_.Finish(SlotToSamples(result_.pictures));
    result_.audio_frames = audio_.Frames();
    result_.sample_rate = audio_rate_;
    result_.channels = session_.Channels();
    if (thumbnail) {
      result_.thumbnail_rgb = video_.Thumbnail();
      result_.thumbnail_picture = video_.ThumbnailPicture();
    }
  }

  // The video stream's stated length, else the file's.
  // Matroska gives a stream's length only as its "DURATION" tag.
  double VideoDuration() const {
    const AVStream* video = input_.video;
    if (video->duration > 0 && video->duration != AV_NOPTS_VALUE) return Seconds(video->duration, video->time_base);
    if (const AVDictionaryEntry* tag = av_dict_get(video->metadata, "DURATION", nullptr, 0)) {
      std::int64_t microseconds = 0;
      if (av_parse_time(&microseconds, tag->value, 1) == 0 && microseconds > 0)
        return microseconds / double(AV_TIME_BASE);
    }
    return StatedDuration(*input_.format, *input_.video);
  }

  // Frames without timestamps are placed at the stream's frame rate; say so
  // when the stream gives none and the rate is a guess.
  void WarnIfUntimed() {
    const bool untimed = video_.FramesWithoutTime() > 0 || (input_.format->iformat->flags & AVFMT_NOTIMESTAMPS);
    if (!untimed || video_decoder_.Context().framerate.num > 0) return;
    const AVRational rate = SourceFrameRate(input_.video);
    const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : av_q2d(rate_.output);
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", fps);
    warnings_.Add(std::string("The video has no timestamps and states no frame rate: its pictures are placed at ") +
                  text + " a second, a guess.");
  }

  // A cut file (a download that stopped, a copy cut short) decodes without
  // an error to its end, which comes before the length its container states.
  // After a break in the timestamps the stated length means nothing.
  void WarnIfShort() {
    if (breaks_.Any()) return;
    double expected = VideoDuration() - part_.start_seconds;
    if (const std::optional<double> part = part_.Seconds(rate_.output)) expected = std::min(expected, *part);
    const double reached = result_.duration_seconds;
    const double short_by = expected - reached;
    if (short_by > kShortBySeconds && short_by > kShortByFraction * expected)
      result_.warnings.push_back("The video ends at " + FormatTime(reached) + " of its stated " +
                                 FormatTime(expected) + ": the file may be cut short; the DPG file has what was read.");
  }

  // A part's start is known before any frame: both streams start there,
  // and reading starts at the key frame before it.
  void StartPart() {
    video_.EndAt(part_.pictures);
    if (!part_.start_pts) return;
    // Without a seek, the packets read ahead are the first ones to decode.
    if (SeeksToPart(session_.Format(), part_)) session_.DropReadAhead();
    StartSubtitles(*part_.start_pts);
    SeekToPart(session_.Format(), part_);
    video_.StartAt(*part_.start_pts);
    audio_.Start(av_rescale_q(*part_.start_pts, input_.video->time_base, {1, audio_rate_}));
  }

  // Subtitles from the picture at `start` (on the video's clock) on.  A
  // part's reading starts at a key frame before it: a subtitle of pictures
  // shown since before that is read first.
  void StartSubtitles(std::int64_t start) {
    const TTime at = clock_.FromStream(start, input_.video->time_base);
    video_.SetOrigin(at);
    if (!session_.Subtitles()) return;
    if (!bitmaps_) {
      video_.BurnSubtitles(*session_.Subtitles(), session_.SubtitlesStyled(), session_.SubtitleClock());
      return;
    }
    if (SeeksToPart(session_.Format(), part_) && bitmaps_->EmbeddedStream() >= 0)
      bitmaps_->ReadFrom(session_.Format(), at - kSubtitleLookBack, at);
    video_.OverlayBitmaps(bitmaps_.get());
  }

  // Whether the part's pictures are all made and the sound read past them.
  bool PartRead() const {
    if (!video_.Ended()) return false;
    const double end =
        part_.start_seconds + part_.Seconds(rate_.output).value_or(std::numeric_limits<double>::infinity());
    return input_.audio == nullptr || last_audio_seconds_ > end + 0.5 ||
           last_read_seconds_ > end + kMaxSoundAheadSeconds;
  }

  void TakeVideo(AVFrame* frame) {
    if (!video_started_ && part_.start_pts) video_started_ = true;
    if (!video_started_) {
      // Both streams start at the first picture's time.
      video_started_ = true;
      const std::int64_t start = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : 0;
      StartSubtitles(start);
      audio_.Start(av_rescale_q(start, input_.video->time_base, {1, audio_rate_}));
    }
    video_.Take(frame);
    if (input_.audio != nullptr)
      audio_.EncodeUntil(SlotToSamples(video_.Shown()));
    else
      audio_.SilenceUntil(SlotToSamples(video_.Shown()));
  }

  void TakeAudio(AVFrame* frame) {
    if (gain_)
      gain_->Filter(frame, [this](AVFrame* filtered) { audio_.Take(filtered); });
    else
      audio_.Take(frame);
    HoldForSound();
  }

  void Report(bool done) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!done && now - last_report_ < std::chrono::milliseconds(100)) return;
    last_report_ = now;
    const double elapsed = std::max(1e-6, std::chrono::duration<double>(now - started_at_).count());
    const double shown = video_.Shown() / av_q2d(rate_.output);
    const double duration = session_.Duration();
    const double fraction = done ? 1.0 : duration > 0 ? std::min(1.0, shown / duration) : 0.0;
    progress_(fraction, video_.Shown() / elapsed, shown / elapsed);
  }

  TSourceSession& session_;
  TInput& input_;
  TSourceClock clock_;
  TFrameRate rate_;
  TPart part_;
  TWarnings warnings_;
  TDecoder video_decoder_;
  std::optional<TDecoder> audio_decoder_;
  TOutputFile video_file_;
  TOutputFile audio_file_;
  TTimestampBreaks breaks_;
  TVideoPath video_;
  int audio_rate_;
  TSoundPath audio_;
  TSoundAhead sound_ahead_;
  TEncodeProgress progress_;
  std::chrono::steady_clock::time_point started_at_;
  std::chrono::steady_clock::time_point last_report_{};
  int pass_ = 0;  // 0: the only one; 1 or 2 of two
  bool video_started_ = false;
  bool video_read_ = false;  // to its end: its last picture may be held
  std::unique_ptr<TBitmapSubtitles> bitmaps_;  // when the subtitles are pictures
  bool skip_unshown_ = false;
  std::optional<TAudioFilter> gain_;
  double last_audio_seconds_ = 0;
  double last_read_seconds_ = 0;
  TEncodeResult result_;
};

// Progress while the plan is made: a cancel (an exception from progress)
// is taken there too.
TCancelCheck CancelFrom(const TEncodeProgress& progress) {
  if (!progress) return {};
  return [progress] { progress(0, 0, 0); };
}

TEncodeResult EncodeInPasses(const std::string& input, const TEncodeOptions& options, const std::string& video_out,
                             const std::string& audio_out, const TEncodeProgress& progress) {
  TSourceSession session(input, options, CancelFrom(progress));
  TTwoPass two_pass;
  if (options.passes == 1) {
    TEncodeRun run(session, options, video_out, audio_out, progress, two_pass);
    return run.Run(options.thumbnail_at.has_value());
  }
  return EncodeInTwoPasses(
      input, options, video_out, audio_out, progress,
      [&](const TEncodeOptions& pass_options, const TEncodeProgress& pass_progress, TTwoPass& pass) {
        if (pass.pass == 2) session.Rewind();
        TEncodeRun run(session, pass_options, video_out, audio_out, pass_progress, pass);
        return run.Run(pass_options.thumbnail_at.has_value() && pass.pass == 2);
      });
}

}  // namespace

void SilenceLibraryMessages() { av_log_set_level(AV_LOG_QUIET); }

TEncodeResult EncodeToStreams(const std::string& input, const TEncodeOptions& options,
                              const std::string& video_out, const std::string& audio_out,
                              const TEncodeProgress& progress) {
  ValidateOptions(options, input);
  TEncodeResult result = EncodeInPasses(input, options, video_out, audio_out, progress);
  if (result.loudness_before) {
    const std::optional<TLoudness> after = MeasureFileLoudness(audio_out, result.channels, result.sample_rate);
    if (after) result.loudness_after = after->integrated;
  }
  return result;
}

}  // namespace dpg::encoder
