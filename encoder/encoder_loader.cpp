// The encoder's entry points in a program that loads the encoder module
// when one of them is first called.
#include <atomic>
#include <string>

#include "encoder_module.h"
#include "errors.h"
#include "program_module.h"

namespace dpg::encoder {
namespace {

// FFmpeg's own messages are silenced when the module is loaded, if asked
// for before: asking loads nothing.
std::atomic<bool> silenced{false};
std::atomic<const TEncoderFunctions*> loaded{nullptr};

const TEncoderFunctions* LoadEncoder() {
  std::string error;
  void* module = posix::OpenProgramModule(DPG_ENCODER_MODULE_RELATIVE_PATH, kEncoderAbiName, DPG_ENCODER_ABI, error);
  using TFunctionTable = const TEncoderFunctions* (*)();
  auto table = module != nullptr
                   ? reinterpret_cast<TFunctionTable>(posix::ModuleFunction(module, kEncoderFunctionsName, error))
                   : nullptr;
  if (table == nullptr) throw Exception("Cannot load the encoder: " + error + ".");
  const TEncoderFunctions* functions = table();
  loaded = functions;
  if (silenced) functions->silence_library_messages();
  return functions;
}

// Loaded once, by the first caller; a failed load is tried again by the next.
const TEncoderFunctions& Encoder() {
  static const TEncoderFunctions* const functions = LoadEncoder();
  return *functions;
}

}  // namespace

// The stand-ins are not exported from the program: the module's own calls
// must reach its own functions, not these.
#define DPG_STAND_IN __attribute__((visibility("hidden")))

DPG_STAND_IN TEncodeResult EncodeToStreams(const std::string& input, const TEncodeOptions& options,
                                           const std::string& video_out, const std::string& audio_out,
                                           const TEncodeProgress& progress) {
  return Encoder().encode_to_streams(input, options, video_out, audio_out, progress);
}

DPG_STAND_IN void SilenceLibraryMessages() {
  silenced = true;
  if (const TEncoderFunctions* functions = loaded) functions->silence_library_messages();
}

DPG_STAND_IN bool CanBurnSubtitles() { return Encoder().can_burn_subtitles(); }

DPG_STAND_IN bool CanOverlaySubtitleTrack(const std::string& file, int track) {
  return Encoder().can_overlay_subtitle_track(file, track);
}

DPG_STAND_IN TSourceInfo ProbeSource(const std::string& input) { return Encoder().probe_source(input); }

DPG_STAND_IN TPreviewFrame RenderPreview(const std::string& input, const TEncodeOptions& options, double seconds) {
  return Encoder().render_preview(input, options, seconds);
}

DPG_STAND_IN TDecodedImage DecodeImageFile(const std::string& path, int largest_side, std::int64_t largest_pixels) {
  return Encoder().decode_image_file(path, largest_side, largest_pixels);
}

DPG_STAND_IN std::vector<TLibrary> Libraries() { return Encoder().libraries(); }

}  // namespace dpg::encoder
