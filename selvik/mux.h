// Joining an MPEG-1 video stream and an MPEG audio Layer II stream into a
// DPG file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dpg_format.h"
#include "dpg_writer.h"
#include "streams.h"

namespace dpg::selvik {

struct TMuxOptions {
  int version = 2;                      // 0 to 4
  std::optional<double> fps;            // else the video's own rate
  std::optional<std::int32_t> frames;   // else the video's number of pictures
  // DPG4's thumbnail: a picture given by the user (a PPM file, or with the
  // encoder built in any picture FFmpeg reads) first, then one from the
  // caller (a picture of an encoded video, of any size), named in the step
  // line by thumbnail_image_origin, else black.  With both, thumbnail_image
  // is thumbnail_path's picture, decoded already.
  std::optional<std::string> thumbnail_path;
  std::optional<TRGBImage> thumbnail_image;
  std::string thumbnail_image_origin = "the video";
  // The files the two streams were made from, when they are intermediate
  // files of the program's own (the video, and the subtitles burned into
  // its pictures): their permissions limit the output's in place of the
  // streams'.  (The thumbnail's image limits them too.)
  std::vector<std::string> made_from;
};

// Where a DPG4 file's thumbnail came from.
enum class TThumbnailSource { None, ImageFile, Picture, Black };

struct TMuxResult {
  std::string output_path;
  std::uint64_t file_size = 0;
  const TDPGVersion* version = nullptr;
  TDPGHeader header;  // as written
  std::size_t gop_entries = 0;  // in the GOP list (0 without one)
  TThumbnailSource thumbnail = TThumbnailSource::None;
};

// Fails with EFCreateError when output_path names the file at input_path
// (also through another spelling or a link).
void RefuseInputAsOutput(const std::string& output_path, const std::string& input_path);

// RefuseInputAsOutput for every file of options that goes into the output:
// those the streams were made from and the thumbnail's image.
void RefuseInputsAsOutput(const std::string& output_path, const TMuxOptions& options);

// The output's name when none is given: the video's, with ".dpg".
std::string DefaultMuxOutput(const std::string& video_path);

// Checks both streams (the video starts with an MPEG-1 sequence header;
// the audio starts with a Layer II frame, its frames chain to its end at
// one sample rate; every size fits its field), then writes the DPG file
// through a replacing output, which never is one of the inputs, and checks
// the result (CheckWrittenFile).  The video is checked further as it is
// copied (pictures, and with a GOP list groups that have one), the copy
// ending at its first fault.  Every failure is an Exception naming the
// file and the byte; nothing is left written.  step is told each step
// ("Video ReadData."), progress the bytes of the block being written.
TMuxResult MuxDPG(const std::string& video_path, const std::string& audio_path,
                  const std::string& output_path, const TMuxOptions& options,
                  const TStepProc& step = {}, const TProgressProc& progress = {});

}  // namespace dpg::selvik
