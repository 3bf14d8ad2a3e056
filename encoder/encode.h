// Any video FFmpeg can read, made into the two streams of a DPG file: an
// MPEG-1 video elementary stream of 256x192 pictures at a constant rate,
// and MPEG-1 Audio Layer II of the same length.  One process, one pass:
// decode, scale and encode the pictures; decode, resample and encode the
// sound.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dpg::encoder {

struct TEncodeResult;

// Subtitles to burn into the pictures.
struct TSubtitleSource {
  std::string file;                    // a subtitle file, or the video itself for one of its tracks
  std::optional<int> track;            // the N-th subtitle stream of file (from 0)
  std::optional<std::string> charset;  // a text file's encoding when it is not UTF-8
  double scale = 1;                    // the text's size, times the default
};

struct TEncodeOptions {
  double max_fps = 24;           // the source's rate is capped at this
  std::optional<double> fps;     // the output rate, instead of the source's
  std::string aspect = "fit";    // fit (black bars) | stretch | crop
  int gop = 12;                  // pictures per GOP; each GOP starts with a sequence header
  int bframes = 0;               // B-pictures between references
  int video_kbps = 256;          // average video bitrate
  std::int64_t video_bit_rate = 0;  // bits a second, instead of video_kbps when above 0
  int passes = 1;                // 2: libavcodec's two-pass rate control
  // With two passes: the video stream's size in bytes to aim at, given the
  // first pass's result and the audio stream's size (the room a file of a
  // given size has left for the video); instead of the bitrates above.
  std::function<std::int64_t(const TEncodeResult& first_pass, std::int64_t audio_bytes)> video_bytes;
  std::string quality = "normal";  // fast | normal | high
  int audio_rate = 32000;        // 22050, 24000, 32000, 44100 or 48000 Hz
  int audio_kbps = 128;
  bool mono = false;             // else stereo, unless the source is mono
  std::optional<int> audio_track;  // the N-th audio stream (from 0); else the best one
  // A picture for a thumbnail, at this fraction of the duration (0.1: at 10 %).
  std::optional<double> thumbnail_at;
  int threads = 0;               // for decoding and encoding each; 0: one per core
  // A part of the video: from start (seconds from the file's start, as
  // players count) for duration seconds.
  std::optional<double> start;
  std::optional<double> duration;
  // Loudness normalisation to EBU R128: the sound measured first and
  // brought to this integrated loudness (LUFS) by a gain, with a limiter
  // where the true peak would pass -1 dBTP.
  bool normalize = false;
  double loudness = -16;
  std::optional<TSubtitleSource> subtitles;
};

struct TEncodeResult {
  std::int64_t pictures = 0;   // pictures written to the video stream
  double fps = 0;              // the output rate: pictures per second of play
  int sample_rate = 0;         // Hz of the audio stream
  int channels = 0;            // 1 or 2
  std::int64_t audio_frames = 0;  // Layer II frames of 1152 samples
  double duration_seconds = 0;  // pictures / fps
  bool source_has_audio = false;  // else the audio is silence
  // With normalize: the integrated loudness (LUFS) of the source's sound
  // and of the audio written, and the gain; none for silence.
  std::optional<double> loudness_before, loudness_after;
  double gain_decibels = 0;
  bool limited = false;  // a limiter held the peaks
  int passes = 1;
  // With start or duration: where the part starts in the source (seconds).
  std::optional<double> part_start;
  // 256x192 RGB (3 bytes a pixel, rows top down), when thumbnail_at was given,
  // and which picture it is (from 0): the one at thumbnail_at, or the last
  // one when the video ends before.
  std::vector<std::uint8_t> thumbnail_rgb;
  std::int64_t thumbnail_picture = -1;
  // With subtitles: how many pictures they were drawn in (source frames,
  // for subtitles that are pictures); 0, none drawn, is in the warnings.
  std::int64_t subtitled_pictures = 0;
  // Damaged data that was skipped, and subtitles that drew nothing, one
  // sentence each.
  std::vector<std::string> warnings;
};

// The longest time the options take (a start, a duration), in seconds:
// the encoder's clock counts microseconds in 64 bits, with room left for a
// file's own start and a part's length.
inline constexpr double kLongestSeconds = 9.2e18 / 4 / 1e6;

// The MPEG-1 stream's VBV buffer is fixed at 40 KiB (327,680 bits), and one
// picture's share of the average bitrate must fit in it: the highest
// video_kbps at pictures_per_second (7864 at 24, 4915 at 15, 1638 at 5).
inline int MaxVideoKbps(double pictures_per_second) {
  return static_cast<int>(327.68 * pictures_per_second + 1e-9);
}

// fraction of the source's duration done (0..1), pictures encoded per
// second, and speed as a multiple of real time.  Called a few times a second
// at most, and once at the end; an exception it throws ends the encoding
// (a cancel) and comes out of EncodeToStreams.
using TEncodeProgress = std::function<void(double fraction, double fps, double speed)>;

// Encodes input into video_out (.m1v) and audio_out (.mp2), created or
// truncated.  Throws dpg::Exception (or one of its file errors) naming the
// file: an input FFmpeg can't open or without a video stream, no picture
// decodable, bad options, a write error.  Single damaged packets are
// skipped and listed in the result's warnings.
TEncodeResult EncodeToStreams(const std::string& input, const TEncodeOptions& options,
                              const std::string& video_out, const std::string& audio_out,
                              const TEncodeProgress& progress = {});

// Whether this FFmpeg can draw text subtitles (its libavfilter has libass).
bool CanBurnSubtitles();

// Whether this build can draw track `track` (from 0) of file without
// libass: a track of pictures, with the overlay filter and its decoder.
// False for a file that can't be read (its encoding then says why).
bool CanOverlaySubtitleTrack(const std::string& file, int track);

// Stops FFmpeg's libraries printing their own messages on stderr (they
// would break a progress line); what matters comes back in the exceptions
// and warnings above.
void SilenceLibraryMessages();

}  // namespace dpg::encoder
