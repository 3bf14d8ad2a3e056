#include "convert.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "dpg_format.h"
#include "dpg_writer.h"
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
  try {
    TFileStream stream(path, fmShareDenyNone);
    std::uint8_t id[kMagicLength];
    return stream.Read(id, sizeof id) == sizeof id && FindDPGVersion(ReadLE32(id)) != nullptr;
  } catch (const Exception&) {
    return false;
  }
}

#if DPG_WITH_ENCODER
namespace {

// The joins of several jobs take turns: the file layer keeps one temporary
// for a fatal signal to remove, and joining is quick beside encoding.
std::mutex mux_turn;

}  // namespace

TConvertResult ConvertToDPG(const std::string& input_path, const std::string& output_path,
                            const TConvertOptions& options, const TStepProc& step,
                            const encoder::TEncodeProgress& progress) {
  RefuseInputAsOutput(output_path, input_path);
  if (options.thumbnail_path) RefuseInputAsOutput(output_path, *options.thumbnail_path);
  if (DPGVersionNumber(options.version) == nullptr)
    throw ERangeError("DPG version " + std::to_string(options.version));
  TTemporaryFile video(output_path, output_path);
  TTemporaryFile audio(output_path, output_path);
  encoder::TEncodeOptions encode = options.encode;
  if (options.version == 4 && !options.thumbnail_path) encode.thumbnail_at = 0.1;
  if (options.file_size) {
    encode.passes = 2;
    encode.video_bytes = [&options](const encoder::TEncodeResult& first, std::int64_t audio_bytes) {
      TDPGHeader header{};
      const std::int64_t gops = (first.pictures + options.encode.gop - 1) / options.encode.gop;
      const TDPGLayout without_video = LayOutDPGFile(*DPGVersionNumber(options.version),
                                                     static_cast<std::uint64_t>(audio_bytes), 0,
                                                     static_cast<std::size_t>(gops), header);
      return *options.file_size - static_cast<std::int64_t>(without_video.file_size);
    };
  }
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
  if (!result.encoded.thumbnail_rgb.empty())
    mux.thumbnail_image =
        TRGBImage{kThumbnailWidth, kThumbnailHeight, std::move(result.encoded.thumbnail_rgb)};
  result.encoded.thumbnail_rgb.clear();
  std::lock_guard turn(mux_turn);
  result.mux = MuxDPG(video.Path(), audio.Path(), output_path, mux, step);
  return result;
}

#else

TConvertResult ConvertToDPG(const std::string& input_path, const std::string&,
                            const TConvertOptions&, const TStepProc&, const encoder::TEncodeProgress&) {
  throw Exception("Cannot convert file \"" + input_path +
                  "\": this build does not encode videos; use --mux with MPEG streams.");
}

#endif

}  // namespace dpg::selvik
