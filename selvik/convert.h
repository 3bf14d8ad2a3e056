// Any video made into a DPG file: the encoder's two streams, written to
// hidden temporaries beside the output, joined by MuxDPG (which checks the
// result) and removed again on every way out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "encode.h"
#include "mux.h"

namespace dpg::selvik {

struct TConvertOptions {
  encoder::TEncodeOptions encode;
  int version = 2;                           // of the DPG file
  std::optional<std::string> thumbnail_path;  // DPG4: else the picture at 10 %
  // The whole file's size in bytes: the video's rate is chosen (in two
  // passes) so that the file fits.
  std::optional<std::int64_t> file_size;
  // Subtitles burned in: a file beside the video with its name (.srt,
  // .ass, .ssa, .vtt, or NAME.LANG.srt) unless one is named, a track of
  // the video is chosen, or none are wanted.
  std::optional<std::string> subtitles_file;
  std::optional<int> subtitle_track;
  bool no_subtitles = false;
  std::optional<std::string> subtitle_charset;  // for a text file that is not UTF-8
  double subtitle_scale = 1;
};

struct TConvertResult {
  encoder::TEncodeResult encoded;
  std::optional<std::string> subtitles;  // the file burned in, or "track N"
  TMuxResult mux;
};

// True when this build encodes videos (it has FFmpeg's libraries).
bool EncoderAvailable();

// The output's name when none is given: the input's, with ".dpg".
std::string DefaultConvertOutput(const std::string& input_path);

// The subtitle file beside a video that is used without asking: NAME.srt,
// .ass, .ssa or .vtt, else the first NAME.LANG.srt by name; none when
// there is none.
std::optional<std::string> SidecarSubtitles(const std::string& input_path);

// The subtitles that ConvertToDPG burns into the video's pictures.
struct TSubtitleChoice {
  std::optional<encoder::TSubtitleSource> source;  // none: no subtitles
  std::optional<std::string> burned;   // the file, or "track N", as TConvertResult::subtitles
  std::optional<std::string> warning;  // a file beside the video that is passed over
};

// The subtitles of options for input, or those beside it; fails with an
// Exception for a file that can't be used (missing, not UTF-8 and no
// charset named) or subtitles asked of a build that draws none.
TSubtitleChoice ChooseSubtitles(const std::string& input_path, const TConvertOptions& options);

// True when the file starts with the id of a DPG version; false for any
// other file and for one that can't be read.
bool IsDPGFile(const std::string& path);

// Encodes input into the DPG file output.  step is told each step
// ("Encode.", then MuxDPG's), progress the encoding's (fraction, pictures a
// second, speed).  Every failure is an Exception naming the input or the
// output; no temporary and no output is left behind.  A build without the
// encoder fails at once, saying so.
TConvertResult ConvertToDPG(const std::string& input_path, const std::string& output_path,
                            const TConvertOptions& options, const TStepProc& step = {},
                            const encoder::TEncodeProgress& progress = {});

}  // namespace dpg::selvik
