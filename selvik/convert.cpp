#include "convert.h"

#include <cstring>
#include <utility>

#include "dpg_format.h"
#include "errors.h"
#include "file_stream.h"
#include "image.h"
#include "paths.h"

#if DPG_WITH_ENCODER
#include <filesystem>

#include "temporary_file.h"
#include "text.h"
#endif

namespace dpg::selvik {

bool EncoderAvailable() { return DPG_WITH_ENCODER != 0; }

std::string DefaultConvertOutput(const std::string& input_path) {
  return ChangeFileExt(input_path, ".dpg");
}

bool IsDPGFile(const std::string& path) {
  // Only a regular file is read: a FIFO's read would wait for a writer.
  if (!FileExists(path)) return false;
  try {
    TFileStream stream(path, fmShareDenyNone);
    std::uint8_t id[kMagicLength];
    return stream.Read(id, sizeof id) == sizeof id && FindDPGVersion(ReadLE32(id)) != nullptr;
  } catch (const Exception&) {
    return false;
  }
}

#if DPG_WITH_ENCODER
TConvertResult ConvertToDPG(const std::string& input_path, const std::string& output_path,
                            const TConvertOptions& options, const TStepProc& step,
                            const encoder::TEncodeProgress& progress) {
  // Before FFmpeg opens them: its open of a FIFO waits for a writer.
  RefuseNonRegularFile(input_path);
  if (options.thumbnail_path) RefuseNonRegularFile(*options.thumbnail_path);
  RefuseInputAsOutput(output_path, input_path);
  if (options.thumbnail_path) RefuseInputAsOutput(output_path, *options.thumbnail_path);
  if (DPGVersionNumber(options.version) == nullptr)
    throw ERangeError("DPG version " + std::to_string(options.version));
  TTemporaryFile video(output_path, output_path);
  TTemporaryFile audio(output_path, output_path);
  encoder::TEncodeOptions encode = options.encode;
  if (options.version == 4 && !options.thumbnail_path) encode.thumbnail_at = 0.1;
  // A bad picture fails now, not after the whole encode.
  if (options.version == 4 && options.thumbnail_path) ReadImageFile(*options.thumbnail_path);
  if (step) step("Encode.");
  TConvertResult result;
  try {
    result.encoded = encoder::EncodeToStreams(input_path, encode, video.Path(), audio.Path(), progress);
  } catch (const EWriteError& e) {
    throw EWriteError(output_path, e.Code());  // a full disk: name the file the user asked for
  } catch (const EFCreateError& e) {
    throw EFCreateError(output_path, e.Code());
  }

  TMuxOptions mux;
  mux.version = options.version;
  mux.access_source = input_path;
  mux.fps = result.encoded.fps;
  mux.frames = static_cast<std::int32_t>(result.encoded.pictures);
  mux.thumbnail_path = options.thumbnail_path;
  if (!result.encoded.thumbnail_rgb.empty()) {
    mux.thumbnail_image =
        TRGBImage{kThumbnailWidth, kThumbnailHeight, std::move(result.encoded.thumbnail_rgb)};
    mux.thumbnail_image_origin = "picture " + std::to_string(result.encoded.thumbnail_picture + 1) + " of " +
                                 std::to_string(result.encoded.pictures);
  }
  result.encoded.thumbnail_rgb.clear();
  result.mux = MuxDPG(video.Path(), audio.Path(), output_path, mux, step);
  return result;
}

#else

TConvertResult ConvertToDPG(const std::string& input_path, const std::string&,
                            const TConvertOptions&, const TStepProc&, const encoder::TEncodeProgress&) {
  RefuseNonRegularFile(input_path);
  throw Exception("Cannot convert file \"" + input_path +
                  "\": this build does not encode videos; use --mux with MPEG streams.");
}

#endif

}  // namespace dpg::selvik
