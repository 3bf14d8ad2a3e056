// Joining an MPEG-1 video stream and an MPEG audio Layer II stream into a
// DPG file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dpg_format.h"
#include "dpg_writer.h"
#include "streams.h"

namespace dpg::selvik {

struct TMuxOptions {
  int version = 2;                      // 0 to 4
  std::optional<double> fps;            // else the video's own rate
  std::optional<std::int32_t> frames;   // else the video's number of pictures
  // DPG4's thumbnail: a picture given by the user (an image file) first,
  // then one from the caller (a picture of an encoded video, of any size),
  // named in the step line by thumbnail_image_origin, else black.
  std::optional<std::string> thumbnail_path;
  std::optional<TRGBImage> thumbnail_image;
  std::string thumbnail_image_origin = "the video";
  // The file whose permissions the output follows, when the streams are
  // intermediate files of the program's own (else the video).
  std::optional<std::string> access_source;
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

// The output's name when none is given: the video's, with ".dpg".
std::string DefaultMuxOutput(const std::string& video_path);

// Checks both streams (the video starts with a sequence header; the audio
// starts with a Layer II frame, its frames chain to its end at one sample
// rate; every size fits its field), then writes the DPG file through a
// replacing output, which never is one of the inputs, and checks the
// result.  Every failure is an Exception naming the file and the byte;
// nothing is left written.  step is told each step ("Video ReadData."),
// progress the bytes of the step's stream.
TMuxResult MuxDPG(const std::string& video_path, const std::string& audio_path,
                  const std::string& output_path, const TMuxOptions& options,
                  const TStepProc& step = {}, const TProgressProc& progress = {});

}  // namespace dpg::selvik
