#include "encode.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <utility>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

#include "errors.h"
#include "ffmpeg_support.h"
#include "audio_filter.h"
#include "bitmap_subtitles.h"
#include "loudness.h"
#include "output_file.h"
#include "part.h"
#include "subtitles.h"
#include "picture_layout.h"
#include "screen_picture.h"
#include "source.h"
#include "text.h"
#include "timeline.h"
#include "two_pass.h"

namespace dpg::encoder {

namespace {

constexpr int kAudioFrameSamples = 1152;  // one Layer II frame
constexpr std::size_t kMaxListedWarnings = 10;
constexpr int kMaxDrainErrors = 64;  // a decoder being drained that keeps failing is left
constexpr double kMaxWaitingSeconds = 10;  // sound kept while the first picture is decoded
constexpr double kMaxSoundAheadSeconds = 30;  // sound read past the last picture before it is skipped
// An input that ends this much before its stated duration was probably cut
// short: the output is shorter than the user expects.
constexpr double kShortBySeconds = 1, kShortByFraction = 0.05;

// ---------------------------------------------------------------- options

// The encoder refuses a bitrate whose picture's share overflows its VBV
// buffer with only "Invalid argument": say what the limit is at this rate.
void CheckVideoRate(const TEncodeOptions& options, const TFrameRate& rate, const std::string& input) {
  const double fps = av_q2d(rate.output);
  if (options.video_kbps <= MaxVideoKbps(fps)) return;
  char text[256];
  std::snprintf(text, sizeof text,
                "A video bitrate of %d kbit/s is too high for %.6g pictures a second: at most %d kbit/s at "
                "that rate, since one picture's share must fit the decoder's buffer of 40 KiB.",
                options.video_kbps, fps, MaxVideoKbps(fps));
  FailStep(input, text);
}

// The output's rate for the source's, checked against the bitrate.
TFrameRate CheckedFrameRate(const TEncodeOptions& options, const AVStream* video, const std::string& input) {
  const TFrameRate rate = ChooseFrameRate(
      options.fps.value_or(0), video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate,
      options.max_fps);
  CheckVideoRate(options, rate, input);
  return rate;
}

void ValidateOptions(const TEncodeOptions& options, const std::string& input) {
  auto fail = [&](const std::string& what) { FailStep(input, what); };
  ParseAspectMode(options.aspect);
  if (options.quality != "fast" && options.quality != "normal" && options.quality != "high")
    fail("Unknown quality \"" + options.quality + "\" (fast, normal or high).");
  if (options.gop < 1 || options.gop > 1000) fail("The GOP length must be 1 to 1000 pictures.");
  if (options.bframes < 0 || options.bframes > 4) fail("B-pictures must be 0 to 4.");
  if (options.video_kbps < 16 || options.video_kbps > 20000)
    fail("The video bitrate must be 16 to 20000 kbit/s.");
  const int rates[] = {22050, 24000, 32000, 44100, 48000};
  if (std::find(std::begin(rates), std::end(rates), options.audio_rate) == std::end(rates))
    fail("The audio rate must be 22050, 24000, 32000, 44100 or 48000 Hz.");
  if (!(options.max_fps > 0)) fail("The maximum frame rate must be above 0.");
  if (options.passes != 1 && options.passes != 2) fail("The passes must be 1 or 2.");
  if (!(options.loudness >= -40 && options.loudness <= -5)) fail("The loudness must be -40 to -5 LUFS.");
  if (options.video_bytes && options.passes != 2) fail("A size for the video needs two passes.");
  if (options.thumbnail_at && !(*options.thumbnail_at >= 0 && *options.thumbnail_at <= 1))
    fail("The thumbnail's position must be a fraction from 0 to 1.");
  if (options.fps) CheckVideoRate(options, ChooseFrameRate(*options.fps, {0, 1}, options.max_fps), input);
}

// The encoder's settings for each quality, by libavcodec's option names (as
// the ffmpeg program takes them).  high: rate-distortion macroblock
// decisions, trellis quantisation, a Hadamard cost and a larger diamond in
// motion search.
std::vector<std::pair<const char*, const char*>> QualitySettings(const std::string& quality) {
  if (quality == "fast") return {{"mbd", "simple"}, {"subq", "2"}};
  if (quality == "high")
    return {{"mbd", "rd"},      {"trellis", "1"},   {"cmp", "satd"},     {"subcmp", "satd"},
            {"dia_size", "2"}, {"last_pred", "2"}, {"mpv_flags", "+mv0"}};
  return {{"mbd", "bits"}};
}

// ---------------------------------------------------------------- output

// Sends a frame (or nullptr: the end) to an encoder and writes the packets
// it gives back (after_packet is called after each); returns how many.
std::int64_t EncodeAndWrite(AVCodecContext* encoder, const AVFrame* frame, AVPacket* packet,
                            TOutputFile& out, const std::string& input,
                            const std::function<void()>& after_packet = {}) {
  CheckStep(avcodec_send_frame(encoder, frame), input, "Encoding");
  std::int64_t packets = 0;
  for (;;) {
    const int result = avcodec_receive_packet(encoder, packet);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return packets;
    CheckStep(result, input, "Encoding");
    out.Write(packet->data, static_cast<std::size_t>(packet->size));
    av_packet_unref(packet);
    if (after_packet) after_packet();
    ++packets;
  }
}

// ---------------------------------------------------------------- video

TCodecPtr OpenVideoEncoder(const TEncodeOptions& options, const TFrameRate& rate,
                           const std::string& input, TTwoPass& two_pass) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO);
  if (codec == nullptr) FailStep(input, "This FFmpeg has no MPEG-1 video encoder.");
  TCodecPtr encoder(avcodec_alloc_context3(codec));
  if (!encoder) throw EOutOfMemory();
  encoder->width = kScreenWidth;
  encoder->height = kScreenHeight;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->sample_aspect_ratio = {1, 1};  // 256x192 on a 4:3 screen
  encoder->time_base = av_inv_q(rate.coded);
  encoder->framerate = rate.coded;
  encoder->gop_size = options.gop;
  encoder->max_b_frames = options.bframes;
  // Every GOP is closed and starts with an I-picture after a sequence header
  // (libavcodec writes one before every GOP), so a player can start at any
  // GOP of the list.  Closed GOPs need a fixed GOP length: no extra I-pictures
  // at scene changes.
  encoder->flags |= AV_CODEC_FLAG_CLOSED_GOP;
  // libavcodec's unofficial frame-rate codes for 5, 10, 12 and 15 pictures a
  // second; other rates get the nearest official code (ChooseFrameRate).
  encoder->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
  encoder->thread_count = options.threads;  // 0: one per core
  encoder->thread_type = FF_THREAD_SLICE;

  // Rate control counts bits per picture at the coded rate; when that is not
  // the output rate, the bitrates are scaled so that the stream played at
  // the output rate has the asked-for bitrate.
  const double per_second = av_q2d(rate.coded) / av_q2d(rate.output);
  const double average = options.video_bit_rate > 0 ? double(options.video_bit_rate) : options.video_kbps * 1000.0;
  encoder->bit_rate = std::llround(average * per_second);
  // A handheld reads its card in small pieces and decodes in little memory:
  // peaks are held to twice the average, and the VBV buffer is 40 KiB
  // (327680 bits), the largest that every MPEG-1 decoder must take (the
  // constrained-parameters limit), which is also room for an I-picture of
  // more than a second's average at the default bitrate.
  encoder->rc_max_rate = 2 * encoder->bit_rate;
  encoder->rc_buffer_size = 327680;
  SetUpPass(*encoder, two_pass);

  AVDictionary* settings = nullptr;
  av_dict_set(&settings, "sc_threshold", "1000000000", 0);
  // With B-pictures a closed GOP would otherwise end early, before the B-pictures
  // that would need the next GOP's I-picture.
  if (options.bframes > 0) av_dict_set(&settings, "mpv_flags", "+strict_gop", AV_DICT_APPEND);
  for (const auto& [name, value] : QualitySettings(options.quality))
    av_dict_set(&settings, name, value, std::string(name) == "mpv_flags" ? AV_DICT_APPEND : 0);
  const int result = avcodec_open2(encoder.get(), codec, &settings);
  const int unused = av_dict_count(settings);
  av_dict_free(&settings);
  CheckStep(result, input, "Opening the MPEG-1 video encoder");
  if (unused != 0) FailStep(input, "This FFmpeg's MPEG-1 video encoder lacks an option.");
  return encoder;
}

// Makes pictures at a constant rate from decoded frames: each output slot
// shows the frame closest to it in time (TPictureTimeline); so frames are
// dropped or repeated by their timestamps.  Frames are scaled only when
// shown.
class TVideoPath {
 public:
  TVideoPath(const std::string& input, const TEncodeOptions& options, const TFrameRate& rate,
             AVStream* stream, TTimestampBreaks& breaks, TOutputFile& out, TTwoPass& two_pass)
      : input_(input),
        rate_(rate),
        time_base_(stream->time_base),
        timeline_(stream->time_base, SourceFrameRate(stream), rate.output, &breaks),
        screen_(input, ParseAspectMode(options.aspect), stream),
        encoder_(OpenVideoEncoder(options, rate, input, two_pass)),
        two_pass_(two_pass),
        out_(out),
        packet_(NewPacket()) {}

  // A part's start: the output's first picture is at this time, not at the
  // first frame's.
  void StartAt(std::int64_t pts) { timeline_.StartAt(pts); }

  // Whether a frame at this time will not be shown (see NeverShown).
  bool WillDrop(std::int64_t pts) const { return timeline_.NeverShown(pts); }

  // Takes the decoded frame's data.
  void Take(AVFrame* frame) {
    const std::int64_t until = timeline_.Add(frame->best_effort_timestamp);
    const std::int64_t shift = frame->best_effort_timestamp == AV_NOPTS_VALUE
                                   ? pending_shift_
                                   : av_rescale_q(frame->best_effort_timestamp, time_base_, AV_TIME_BASE_Q) -
                                         std::llround(timeline_.LastSeconds() * AV_TIME_BASE);
    if (pending_ && until >= limit_) {
      while (next_slot_ < limit_) ShowPending();
      ended_ = true;
      return;
    }
    if (pending_) {
      while (next_slot_ < until) ShowPending();
    } else {
      pending_ = NewFrame();
    }
    av_frame_unref(pending_.get());
    av_frame_move_ref(pending_.get(), frame);
    pending_scaled_ = false;
    pending_shift_ = shift;
  }

  // Shows the last frame for its duration, and ends the stream.
  void Finish() {
    if (pending_) {
      const std::int64_t end_slot = std::min(timeline_.End(), limit_);
      while (next_slot_ < end_slot) ShowPending();
      if (next_slot_ == 0) ShowPending();  // a video of one short frame
    }
    pictures_ += EncodeAndWrite(encoder_.get(), nullptr, packet_.get(), out_, input_, AfterPacket());
  }

  // Burns subtitles into every picture; slot 0 is at `seconds` of the
  // source's clock (as players count).
  void BurnSubtitles(const TSubtitleSource& source, bool styled, double seconds) {
    screen_.BurnSubtitles(source, styled);
    subtitles_start_ = seconds;
  }

  // Lays subtitles of pictures over every frame before it is scaled; slot
  // 0 is at `start` (microseconds on the file's clock).  Their times
  // follow the frames' own: through breaks in the timestamps they stay
  // with the pictures they were made for.
  void OverlayBitmaps(TBitmapSubtitles* subtitles, std::int64_t start) {
    bitmaps_ = subtitles;
    pending_shift_ = start;
  }

  // Ends the pictures at this many (a part of the video); frames due
  // after it are left out.
  void EndAt(std::int64_t slots) { limit_ = slots; }
  bool Ended() const { return ended_; }

  // The slot that is to be captured as the thumbnail (none: -1).
  void CaptureAt(std::int64_t slot) { capture_slot_ = slot; }
  // The captured picture, or the last one shown, as 256x192 RGB, and its number.
  std::vector<std::uint8_t> Thumbnail() { return captured_.empty() ? screen_.ToRgb() : captured_; }
  std::int64_t ThumbnailPicture() const { return captured_.empty() ? next_slot_ - 1 : capture_slot_; }

  std::int64_t Pictures() const { return pictures_; }
  std::int64_t SubtitledPictures() const { return screen_.SubtitledPictures(); }
  std::int64_t Shown() const { return next_slot_; }
  std::int64_t FramesWithoutTime() const { return timeline_.FramesWithoutTime(); }

 private:
  std::function<void()> AfterPacket() {
    if (two_pass_.pass != 1) return {};
    return [this] { CollectStats(*encoder_, two_pass_); };
  }

  void ShowPending() {
    // A frame shown for several pictures is drawn again when the subtitle
    // over it changes.
    const std::int64_t shown =
        bitmaps_ == nullptr ? -1
                            : bitmaps_->ShownAt(av_rescale(next_slot_, std::int64_t(AV_TIME_BASE) * rate_.output.den,
                                                           rate_.output.num) + pending_shift_);
    const bool just_scaled = !pending_scaled_ || shown != drawn_subtitle_;
    if (just_scaled) {
      screen_.Draw(shown >= 0 ? bitmaps_->Overlay(*pending_, shown) : *pending_);
      pending_scaled_ = true;
      drawn_subtitle_ = shown;
    }
    if (screen_.HasSubtitles()) screen_.Subtitle(just_scaled, subtitles_start_ + next_slot_ / av_q2d(rate_.output));
    if (next_slot_ == capture_slot_) captured_ = screen_.ToRgb();
    AVFrame* picture = screen_.Picture();
    picture->pts = next_slot_++;
    pictures_ += EncodeAndWrite(encoder_.get(), picture, packet_.get(), out_, input_, AfterPacket());
  }

  std::string input_;
  TFrameRate rate_;
  AVRational time_base_;
  TPictureTimeline timeline_;
  TScreenPicture screen_;
  TCodecPtr encoder_;
  TTwoPass& two_pass_;
  TOutputFile& out_;
  TPacketPtr packet_;

  TFramePtr pending_;  // the latest frame, shown until a later one is closer
  bool pending_scaled_ = false;
  std::int64_t next_slot_ = 0;
  std::int64_t pictures_ = 0;
  std::int64_t capture_slot_ = -1;
  std::vector<std::uint8_t> captured_;
  std::int64_t limit_ = std::numeric_limits<std::int64_t>::max();
  bool ended_ = false;
  double subtitles_start_ = 0;
  TBitmapSubtitles* bitmaps_ = nullptr;
  // The pending frame's time on the file's clock less its time on the
  // output's, in microseconds.
  std::int64_t pending_shift_ = 0;
  std::int64_t drawn_subtitle_ = -1;  // the subtitle over the picture drawn
};

// ---------------------------------------------------------------- audio

TCodecPtr OpenAudioEncoder(const TEncodeOptions& options, int channels, const std::string& input) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
  if (codec == nullptr) FailStep(input, "This FFmpeg has no MPEG audio Layer II encoder.");
  TCodecPtr encoder(avcodec_alloc_context3(codec));
  if (!encoder) throw EOutOfMemory();
  encoder->sample_rate = options.audio_rate;
  encoder->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&encoder->ch_layout, channels);
  encoder->bit_rate = options.audio_kbps * 1000LL;
  encoder->time_base = {1, options.audio_rate};
  CheckStep(avcodec_open2(encoder.get(), codec, nullptr), input,
            "Opening the MPEG audio encoder at " + std::to_string(options.audio_rate) + " Hz, " +
                std::to_string(channels) + " channel(s), " + std::to_string(options.audio_kbps) + " kbit/s");
  return encoder;
}

// Puts the decoded sound on the pictures' time line: resampled, with
// silence where the source has none (before a late start, in gaps) and
// without what comes before the first picture; encoded in frames no further
// than the pictures made so far, and at the end cut or padded to the
// pictures' length.
class TAudioPath {
 public:
  TAudioPath(const std::string& input, const TEncodeOptions& options, int channels,
             AVRational stream_time_base, TTimestampBreaks& breaks, TOutputFile& out)
      : input_(input),
        rate_(options.audio_rate),
        channels_(channels),
        stream_time_base_(stream_time_base),
        breaks_(breaks),
        encoder_(OpenAudioEncoder(options, channels, input)),
        out_(out),
        packet_(NewPacket()),
        fifo_(av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, channels, kAudioFrameSamples)),
        frame_(NewFrame()) {
    if (!fifo_) throw EOutOfMemory();
    frame_->format = AV_SAMPLE_FMT_S16;
    frame_->nb_samples = kAudioFrameSamples;
    frame_->sample_rate = rate_;
    av_channel_layout_default(&frame_->ch_layout, channels);
    if (av_frame_get_buffer(frame_.get(), 0) < 0) throw EOutOfMemory();
  }
  TAudioPath(const TAudioPath&) = delete;
  TAudioPath& operator=(const TAudioPath&) = delete;

  // start: the first picture's time, in samples of the output rate.
  void Start(std::int64_t start) {
    start_ = start;
    started_ = true;
    for (TFramePtr& frame : waiting_) Place(frame.get());
    waiting_.clear();
  }

  void Take(AVFrame* frame) {
    if (started_) return Place(frame);
    waiting_.push_back(NewFrame());
    av_frame_move_ref(waiting_.back().get(), frame);
    // Sound that far ahead of the first picture would be left out anyway.
    waiting_seconds_ += double(waiting_.back()->nb_samples) / std::max(1, waiting_.back()->sample_rate);
    while (waiting_seconds_ > kMaxWaitingSeconds && waiting_.size() > 1) {
      waiting_seconds_ -= double(waiting_.front()->nb_samples) / std::max(1, waiting_.front()->sample_rate);
      waiting_.pop_front();
    }
  }

  // Encodes the whole frames that end by sample `until` of the time line.
  void EncodeUntil(std::int64_t until) {
    until_ = until;
    while (Available() >= kAudioFrameSamples && (frames_ + 1) * kAudioFrameSamples <= until)
      EncodeFrame();
  }

  // Ends the stream at the frame nearest to `length` samples.
  void Finish(std::int64_t length) {
    until_ = 0;  // from here on frames are encoded one by one
    if (resampler_) Convert(nullptr, 0);
    const std::int64_t frames = std::max<std::int64_t>(1, (length + kAudioFrameSamples / 2) / kAudioFrameSamples);
    while (frames_ < frames) {
      const std::int64_t have = Available();
      if (have < kAudioFrameSamples) PushSilence(kAudioFrameSamples - have);
      EncodeFrame();
    }
    EncodeAndWrite(encoder_.get(), nullptr, packet_.get(), out_, input_);
  }

  std::int64_t Frames() const { return frames_; }

  // Sound was not read up to here: the next frame's jump ahead is that hole.
  void SkippedUntilNow() { hole_known_ = true; }

 private:
  void Place(AVFrame* frame) {
    const std::int64_t cursor = placed_ - drop_;  // where the next sample lands
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
      std::int64_t position = av_rescale_q(frame->best_effort_timestamp, stream_time_base_, {1, rate_}) - start_ + shift_;
      if (placed_any_) position = ThroughBreaks(frame->best_effort_timestamp, position, cursor);
      // The first frame is placed exactly; later ones only when they jump
      // (a gap, an overlap), not for the jitter of rounded timestamps.
      const std::int64_t jump = std::llabs(position - cursor);
      if (!placed_any_ || jump > rate_ / 20) {
        if (!placed_any_ && position > 0) {
          leading_silence_ = position;  // nothing is placed yet: none of it needs memory
          placed_ = position;
        } else if (position >= placed_) {
          PushSilence(position - placed_);
          drop_ = 0;
        } else {
          drop_ = placed_ - position;
        }
      }
    }
    placed_any_ = true;
    Resampler(frame);
    Convert(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    breaks_.Reached(TStreamKind::Sound, double(placed_) / rate_);
  }

  // The frame's position after a break in the timestamps (one the pictures
  // met, or a new one): shifted as the pictures are, or straight after the
  // sound before it.
  std::int64_t ThroughBreaks(std::int64_t pts, std::int64_t position, std::int64_t cursor) {
    const bool hole_known = std::exchange(hole_known_, false) && position > cursor;
    const bool jumps = position > cursor + std::llround(kBreakAheadSeconds * rate_) ||
                       position < cursor - std::llround(kBreakBackSeconds * rate_);
    if (!jumps) return position;
    const double source = pts * av_q2d(stream_time_base_);
    const TTimestampBreaks::TDecision decision =
        breaks_.Jump(TStreamKind::Sound, source, double(position) / rate_, double(cursor) / rate_, hole_known);
    if (decision.outcome == TTimestampBreaks::TOutcome::Hole) {
      // The pictures come at least this far (one of theirs ended the hole):
      // its silence goes out as it is made.
      if (hole_known) until_ = std::max(until_, position);
      return position;
    }
    const std::int64_t shifted =
        decision.outcome == TTimestampBreaks::TOutcome::New ? cursor : std::llround((source + decision.shift) * rate_);
    shift_ += shifted - position;
    return shifted;
  }

  // The resampler for the frame's format, made anew when that changes.
  void Resampler(const AVFrame* frame) {
    TChannelLayout layout;
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&layout.value, frame->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&layout.value, &frame->ch_layout) < 0)
      throw EOutOfMemory();
    const bool same = resampler_ && frame->format == in_format_ && frame->sample_rate == in_rate_ &&
                      av_channel_layout_compare(&layout.value, &in_layout_.value) == 0;
    if (same) return;
    if (resampler_) Convert(nullptr, 0);  // what the old one holds
    TChannelLayout out_layout;
    av_channel_layout_default(&out_layout.value, channels_);
    SwrContext* context = nullptr;
    CheckStep(swr_alloc_set_opts2(&context, &out_layout.value, AV_SAMPLE_FMT_S16, rate_, &layout.value,
                                  static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr),
              input_, "Setting up the resampler");
    resampler_.reset(context);
    CheckStep(swr_init(context), input_, "Setting up the resampler");
    std::swap(in_layout_.value, layout.value);
    in_format_ = frame->format;
    in_rate_ = frame->sample_rate;
  }

  // Resamples count input samples (none: the resampler's remainder) onto the
  // time line.
  void Convert(const std::uint8_t** input, int count) {
    const int room = swr_get_out_samples(resampler_.get(), count);
    if (room <= 0) return;
    buffer_.resize(std::size_t(room) * channels_ * 2);
    std::uint8_t* target = buffer_.data();
    const int made = swr_convert(resampler_.get(), &target, room, input, count);
    CheckStep(made, input_, "Resampling");
    const int dropped = static_cast<int>(std::min<std::int64_t>(drop_, made));
    drop_ -= dropped;
    std::uint8_t* kept = buffer_.data() + std::size_t(dropped) * channels_ * 2;
    Push(&kept, made - dropped);
  }

  // Silence in gaps and at the end; a late start's silence is
  // leading_silence_ instead.  A long gap goes out as it is made, as far as
  // the pictures have come.
  void PushSilence(std::int64_t samples) {
    std::vector<std::uint8_t> silence(std::size_t(kAudioFrameSamples) * channels_ * 2, 0);
    std::uint8_t* data = silence.data();
    for (; samples > 0; samples -= kAudioFrameSamples) {
      Push(&data, static_cast<int>(std::min<std::int64_t>(samples, kAudioFrameSamples)));
      EncodeUntil(until_);
    }
  }

  // Samples on the time line not yet encoded.
  std::int64_t Available() const { return leading_silence_ + av_audio_fifo_size(fifo_.get()); }

  void Push(std::uint8_t** data, int samples) {
    if (samples <= 0) return;
    if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(data), samples) < samples) throw EOutOfMemory();
    placed_ += samples;
  }

  void EncodeFrame() {
    CheckStep(av_frame_make_writable(frame_.get()), input_, "Encoding the audio");
    // The samples are interleaved: one plane.
    const int silent = static_cast<int>(std::min<std::int64_t>(leading_silence_, kAudioFrameSamples));
    const std::size_t silent_bytes = std::size_t(silent) * channels_ * 2;
    std::fill_n(frame_->data[0], silent_bytes, std::uint8_t{0});
    leading_silence_ -= silent;
    std::uint8_t* rest = frame_->data[0] + silent_bytes;
    av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(&rest), kAudioFrameSamples - silent);
    frame_->pts = frames_ * kAudioFrameSamples;
    EncodeAndWrite(encoder_.get(), frame_.get(), packet_.get(), out_, input_);
    ++frames_;
  }

  std::string input_;
  int rate_;
  int channels_;
  AVRational stream_time_base_;
  TTimestampBreaks& breaks_;
  TCodecPtr encoder_;
  TOutputFile& out_;
  TPacketPtr packet_;
  TFifoPtr fifo_;
  TFramePtr frame_;
  std::vector<std::uint8_t> buffer_;

  TSwrPtr resampler_;
  int in_format_ = -1;
  int in_rate_ = 0;
  TChannelLayout in_layout_;

  bool started_ = false;
  std::int64_t start_ = 0;
  std::deque<TFramePtr> waiting_;  // decoded before the first picture's time was known
  double waiting_seconds_ = 0;
  bool placed_any_ = false;
  std::int64_t placed_ = 0;  // samples on the time line so far
  std::int64_t drop_ = 0;    // samples still to leave out (they come before the time line's end)
  std::int64_t shift_ = 0;   // added to the timestamps' positions, after breaks in them
  std::int64_t until_ = 0;   // the time line's sample the pictures have reached
  bool hole_known_ = false;  // sound was skipped before the next frame
  std::int64_t frames_ = 0;  // frames encoded
  // Silence before the first sound of a late start, not yet encoded: counted,
  // not buffered, since the sound may start hours after the pictures.
  std::int64_t leading_silence_ = 0;
};

// ---------------------------------------------------------------- the run

class TEncodeRun {
 public:
  TEncodeRun(const std::string& path, const TEncodeOptions& options, const std::string& video_out,
             const std::string& audio_out, const TEncodeProgress& progress, TTwoPass& two_pass)
      : path_(path),
        input_(OpenInput(path, options.audio_track)),
        rate_(CheckedFrameRate(options, input_.video, path)),
        video_decoder_(OpenDecoder(input_.video, path, options.threads)),
        audio_decoder_(input_.audio ? OpenDecoder(input_.audio, path, options.threads) : nullptr),
        video_file_(video_out),
        audio_file_(audio_out),
        breaks_(input_.audio != nullptr),
        video_(path, options, rate_, input_.video, breaks_, video_file_, two_pass),
        audio_rate_(options.audio_rate),
        channels_(options.mono || (input_.audio && input_.audio->codecpar->ch_layout.nb_channels == 1) ? 1 : 2),
        audio_(path, options, channels_, input_.audio ? input_.audio->time_base : AVRational{1, 1}, breaks_,
               audio_file_),
        progress_(progress),
        started_at_(std::chrono::steady_clock::now()) {
    part_ = PlanPart(*input_.format, *input_.video, options, rate_);
    duration_ = std::max(0.0, Duration() - part_.start_seconds);
    if (options.duration) duration_ = std::min(duration_ > 0 ? duration_ : *options.duration, *options.duration);
    normalize_ = options.normalize && two_pass.pass != 1;  // the first pass's sound is not kept
    subtitles_ = options.subtitles;
    if (subtitles_) bitmaps_ = OpenBitmapSubtitles(*subtitles_, path, *input_.format);
    // Frames left out need not be decoded when nothing refers to them; the
    // nominal rate tells which are left out only for a constant rate.
    skip_unshown_ = av_cmp_q(input_.video->avg_frame_rate, input_.video->r_frame_rate) == 0 &&
                    av_cmp_q(input_.video->avg_frame_rate, rate_.output) > 0;
    pass_ = two_pass.pass;
    target_loudness_ = options.loudness;
    if (options.thumbnail_at) video_.CaptureAt(std::llround(*options.thumbnail_at * duration_ * av_q2d(rate_.output)));
    result_.source_has_audio = input_.audio != nullptr;
  }

  TEncodeResult Run(bool thumbnail) {
    TPacketPtr packet = NewPacket();
    TFramePtr frame = NewFrame();
    StartPart();
    if (normalize_) PlanLoudness();
    while (!PartRead()) {
      const int result = av_read_frame(input_.format.get(), packet.get());
      if (result == AVERROR(EAGAIN)) continue;
      if (result == AVERROR_EOF) break;
      if (result < 0) {
        if (result > -4096) CheckRead(result, path_);  // the system's error: fail
        Warn("Unreadable data at " + FormatTime(last_read_seconds_), "ends the video early", result);
        break;
      }
      if (packet->stream_index == input_.video->index) {
        if (packet->dts != AV_NOPTS_VALUE) last_read_seconds_ = SourceSeconds(packet->dts, input_.video->time_base);
        ResumeSound();
        if (!video_.Ended()) {
          const bool skip = skip_unshown_ && packet->pts != AV_NOPTS_VALUE && video_.WillDrop(packet->pts);
          video_decoder_->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
          Decode(video_decoder_.get(), packet.get(), frame.get());
        }
      } else if (input_.audio && packet->stream_index == input_.audio->index) {
        if (packet->pts != AV_NOPTS_VALUE) last_audio_seconds_ = SourceSeconds(packet->pts, input_.audio->time_base);
        if (!SoundFarAhead(*packet)) Decode(audio_decoder_.get(), packet.get(), frame.get());
      } else if (bitmaps_ && packet->stream_index == bitmaps_->EmbeddedStream()) {
        bitmaps_->Take(*packet);
      }
      av_packet_unref(packet.get());
      Report(false);
    }
    Decode(video_decoder_.get(), nullptr, frame.get());
    if (audio_decoder_) Decode(audio_decoder_.get(), nullptr, frame.get());
    if (gain_) gain_->Filter(nullptr, [this](AVFrame* filtered) { audio_.Take(filtered); });
    if (!video_started_) {
      std::string reason = "No picture could be decoded";
      if (!first_error_.empty()) reason += ". " + first_error_;
      throw Exception("Cannot read file \"" + AbsolutePath(path_) + "\". " + reason + ".");
    }

    if (part_.start_pts && last_video_pts_ < *part_.start_pts)
      throw Exception("Cannot encode file \"" + AbsolutePath(path_) + "\". The video ends at " +
                      FormatTime(SourceSeconds(last_video_pts_, input_.video->time_base)) +
                      ", before the start asked for (" + FormatTime(part_.start_seconds) + ").");
    video_.Finish();
    WarnIfUntimed();
    const std::vector<std::string> breaks = breaks_.Warnings();
    result_.warnings.insert(result_.warnings.end(), breaks.begin(), breaks.end());
    result_.pictures = video_.Pictures();
    result_.fps = av_q2d(rate_.output);
    result_.duration_seconds = result_.pictures / result_.fps;
    result_.passes = pass_ == 0 ? 1 : 2;
    if (part_.start_pts || part_.pictures != std::numeric_limits<std::int64_t>::max())
      result_.part_start = part_.start_seconds;
    WarnIfShort();
    if (subtitles_) {
      result_.subtitled_pictures = bitmaps_ ? bitmaps_->FramesOverlaid() : video_.SubtitledPictures();
      if (auto warning = NothingDrawnWarning(*subtitles_, path_, result_.subtitled_pictures))
        result_.warnings.push_back(*warning);
    }
    const std::int64_t samples = av_rescale(result_.pictures, std::int64_t(audio_rate()) * rate_.output.den,
                                            rate_.output.num);
    audio_.Finish(samples);
    result_.audio_frames = audio_.Frames();
    result_.sample_rate = audio_rate();
    result_.channels = channels_;
    if (thumbnail) {
      result_.thumbnail_rgb = video_.Thumbnail();
      result_.thumbnail_picture = video_.ThumbnailPicture();
    }
    video_file_.Close();
    audio_file_.Close();
    Report(true);
    return std::move(result_);
  }

 private:
  int audio_rate() const { return audio_rate_; }

  double Duration() const { return StatedDuration(*input_.format, *input_.video); }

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
    return Duration();
  }

  // Sound read while no picture comes: once it runs more than
  // kMaxSoundAheadSeconds past the last picture read, the video has ended
  // (or has a long hole), and the sound is no longer read (the demuxer
  // skips it) until a picture comes again.  Memory stays bounded.
  bool SoundFarAhead(const AVPacket& packet) {
    const AVRational time_base = input_.audio->time_base;
    double length = packet.duration > 0 ? Seconds(packet.duration, time_base) : 0;
    if (length == 0 && packet.pts != AV_NOPTS_VALUE && last_sound_pts_ != AV_NOPTS_VALUE)
      length = std::clamp(Seconds(packet.pts - last_sound_pts_, time_base), 0.0, 1.0);
    last_sound_pts_ = packet.pts;
    sound_since_picture_ += length;
    if (sound_since_picture_ <= kMaxSoundAheadSeconds) return false;
    input_.audio->discard = AVDISCARD_ALL;
    if (!sound_skipped_) skipped_from_ = last_read_seconds_;
    sound_skipped_ = true;
    return true;
  }

  // A picture after sound that was skipped: the sound is read again, and
  // what was left out within the video is named.
  void ResumeSound() {
    sound_since_picture_ = 0;
    if (!sound_skipped_) return;
    sound_skipped_ = false;
    last_sound_pts_ = AV_NOPTS_VALUE;
    input_.audio->discard = AVDISCARD_DEFAULT;
    audio_.SkippedUntilNow();
    if (video_started_)
      result_.warnings.push_back("No picture came from " + FormatTime(skipped_from_) + " to " +
                                 FormatTime(last_read_seconds_) + ": the sound there was left out (silence).");
  }

  // Frames without timestamps are placed at the stream's frame rate; say so
  // when the stream gives none and the rate is a guess.
  void WarnIfUntimed() {
    const bool untimed = video_.FramesWithoutTime() > 0 || (input_.format->iformat->flags & AVFMT_NOTIMESTAMPS);
    if (!untimed || video_decoder_->framerate.num > 0) return;
    const AVRational rate = SourceFrameRate(input_.video);
    const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : av_q2d(rate_.output);
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", fps);
    result_.warnings.push_back(std::string("The video has no timestamps and states no frame rate: its pictures are placed at ") +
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

  double SourceSeconds(std::int64_t time, AVRational time_base) const {
    return encoder::SourceSeconds(*input_.format, time, time_base);
  }

  // What was found, what came of it, and FFmpeg's reason.
  void Warn(const std::string& what, const std::string& outcome, int error) {
    const std::string reason = ErrorText(FfmpegError(error));
    if (first_error_.empty()) first_error_ = what + ": " + reason;
    const std::string warning = what + " " + outcome + ": " + reason + ".";
    if (result_.warnings.size() < kMaxListedWarnings)
      result_.warnings.push_back(warning);
    else if (result_.warnings.size() == kMaxListedWarnings)
      result_.warnings.push_back("More damaged data was skipped.");
  }

  // Feeds a packet (nullptr: the end) to a decoder and passes on its frames.
  // A damaged packet is skipped with a warning that gives its time.
  void Decode(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame) {
    const bool is_video = decoder == video_decoder_.get();
    const AVStream* stream = is_video ? input_.video : input_.audio;
    auto damaged = [&](int error) {
      const std::int64_t time = packet == nullptr ? AV_NOPTS_VALUE : packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      const double seconds = time == AV_NOPTS_VALUE ? last_read_seconds_ : SourceSeconds(time, stream->time_base);
      Warn(std::string("Damaged ") + (is_video ? "video" : "audio") + " data at " + FormatTime(seconds),
           "skipped", error);
    };
    const int sent = avcodec_send_packet(decoder, packet);
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) {
      if (sent == AVERROR(ENOMEM)) throw EOutOfMemory();
      damaged(sent);
      // libavcodec decodes a held frame as it takes the end, and gives that
      // frame's error here: the end is taken all the same, and the frames
      // still held after the damaged one are drained below.
      if (packet != nullptr) return;
    }
    // A frame-threaded decoder still holds good frames after a damaged one
    // when it is drained; it is drained to its end, up to a bound on errors.
    int errors = 0;
    for (;;) {
      const int result = avcodec_receive_frame(decoder, frame);
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
      if (result < 0) {
        if (result == AVERROR(ENOMEM)) throw EOutOfMemory();
        damaged(result);
        if (packet == nullptr && ++errors > kMaxDrainErrors) return;
        continue;
      }
      if (is_video)
        TakeVideo(frame);
      else
        TakeAudio(frame);
      av_frame_unref(frame);
    }
  }

  // A part's start is known before any frame: both streams start there,
  // and reading starts at the key frame before it.
  void StartPart() {
    video_.EndAt(part_.pictures);
    if (!part_.start_pts) return;
    SeekToPart(*input_.format, part_);
    video_.StartAt(*part_.start_pts);
    StartSubtitles(*part_.start_pts);
    audio_.Start(av_rescale_q(*part_.start_pts, input_.video->time_base, {1, audio_rate()}));
  }

  // Subtitles from the picture at `start` (on the video's clock) on.  A
  // part's reading starts at a key frame before it: a subtitle of pictures
  // shown since before that is read first.
  void StartSubtitles(std::int64_t start) {
    if (!subtitles_) return;
    if (!bitmaps_) {
      video_.BurnSubtitles(*subtitles_, IsStyled(*subtitles_, *input_.format),
                           SourceSeconds(start, input_.video->time_base));
      return;
    }
    const std::int64_t at = av_rescale_q(start, input_.video->time_base, AV_TIME_BASE_Q);
    if (part_.start_pts && bitmaps_->EmbeddedStream() >= 0)
      bitmaps_->ReadFrom(path_, at - kSubtitleLookBack, at);
    video_.OverlayBitmaps(bitmaps_.get(), at);
  }

  // Whether the part's pictures are all made and the sound read past them.
  bool PartRead() const {
    if (!video_.Ended()) return false;
    const double end =
        part_.start_seconds + part_.Seconds(rate_.output).value_or(std::numeric_limits<double>::infinity());
    return input_.audio == nullptr || last_audio_seconds_ > end + 0.5 || last_read_seconds_ > end + kMaxSoundAheadSeconds;
  }

  void TakeVideo(AVFrame* frame) {
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) last_video_pts_ = frame->best_effort_timestamp;
    if (!video_started_ && part_.start_pts) video_started_ = true;
    if (!video_started_) {
      // Both streams start at the first picture's time.
      video_started_ = true;
      const std::int64_t start = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : 0;
      StartSubtitles(start);
      audio_.Start(av_rescale_q(start, input_.video->time_base, {1, audio_rate()}));
    }
    video_.Take(frame);
    audio_.EncodeUntil(av_rescale(video_.Shown(), std::int64_t(audio_rate()) * rate_.output.den, rate_.output.num));
  }

  void TakeAudio(AVFrame* frame) {
    if (gain_)
      gain_->Filter(frame, [this](AVFrame* filtered) { audio_.Take(filtered); });
    else
      audio_.Take(frame);
  }

  // The source's sound measured (the part of it that is encoded) and the
  // gain that brings it to the target.
  void PlanLoudness() {
    if (input_.audio == nullptr) return;
    const std::optional<double> length = part_.Seconds(rate_.output);
    const std::optional<TLoudness> measured =
        MeasureLoudness(path_, input_.audio->index, channels_, audio_rate(), part_.start_seconds, length);
    if (!measured) return;
    const TGain gain = PlanGain(*measured, target_loudness_, [&](const std::string& filters) {
      return MeasureLoudness(path_, input_.audio->index, channels_, audio_rate(), part_.start_seconds, length, filters);
    });
    result_.loudness_before = measured->integrated;
    result_.gain_decibels = gain.decibels;
    result_.limited = gain.limit;
    gain_.emplace(GainFilters(gain), input_.audio->time_base, path_);
  }

  void Report(bool done) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!done && now - last_report_ < std::chrono::milliseconds(100)) return;
    last_report_ = now;
    const double elapsed = std::max(1e-6, std::chrono::duration<double>(now - started_at_).count());
    const double shown = video_.Shown() / av_q2d(rate_.output);
    const double fraction = done ? 1.0 : duration_ > 0 ? std::min(1.0, shown / duration_) : 0.0;
    progress_(fraction, video_.Shown() / elapsed, shown / elapsed);
  }

  std::string path_;
  TInput input_;
  TFrameRate rate_;
  TCodecPtr video_decoder_;
  TCodecPtr audio_decoder_;
  TOutputFile video_file_;
  TOutputFile audio_file_;
  TTimestampBreaks breaks_;
  TVideoPath video_;
  int audio_rate_;
  int channels_;
  TAudioPath audio_;
  TEncodeProgress progress_;
  std::chrono::steady_clock::time_point started_at_;
  std::chrono::steady_clock::time_point last_report_{};
  double duration_ = 0;
  bool video_started_ = false;
  TPart part_;
  bool normalize_ = false;
  int pass_ = 0;  // 0: the only one; 1 or 2 of two
  std::optional<TSubtitleSource> subtitles_;
  std::unique_ptr<TBitmapSubtitles> bitmaps_;  // when the subtitles are pictures
  bool skip_unshown_ = false;
  double target_loudness_ = -16;
  std::optional<TAudioFilter> gain_;
  std::int64_t last_video_pts_ = std::numeric_limits<std::int64_t>::min();
  double last_audio_seconds_ = 0;
  std::string first_error_;
  double last_read_seconds_ = 0;
  double sound_since_picture_ = 0;  // seconds of sound read since the last picture
  std::int64_t last_sound_pts_ = AV_NOPTS_VALUE;
  bool sound_skipped_ = false;
  double skipped_from_ = 0;
  TEncodeResult result_;
};

TEncodeResult EncodeInPasses(const std::string& input, const TEncodeOptions& options, const std::string& video_out,
                             const std::string& audio_out, const TEncodeProgress& progress) {
  TTwoPass two_pass;
  if (options.passes == 1) {
    TEncodeRun run(input, options, video_out, audio_out, progress, two_pass);
    return run.Run(options.thumbnail_at.has_value());
  }
  return EncodeInTwoPasses(
      input, options, video_out, audio_out, progress,
      [&](const TEncodeOptions& pass_options, const TEncodeProgress& pass_progress, TTwoPass& pass) {
        TEncodeRun run(input, pass_options, video_out, audio_out, pass_progress, pass);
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
    const std::optional<TLoudness> after = MeasureLoudness(audio_out, -1, result.channels, result.sample_rate, 0, std::nullopt);
    if (after) result.loudness_after = after->integrated;
  }
  return result;
}

}  // namespace dpg::encoder
