// The encoder as a module of its own, which selvik loads when it first
// needs it: joining streams and repairs then start without loading FFmpeg's
// libraries and the many they depend on.  The module hands the program a
// table of the encoder's entry points; the program's stand-ins for those
// functions call through it.
#pragma once

#include "encode.h"
#include "image_decode.h"
#include "libraries.h"
#include "preview.h"

namespace dpg::encoder {

struct TEncoderFunctions {
  decltype(&EncodeToStreams) encode_to_streams;
  decltype(&SilenceLibraryMessages) silence_library_messages;
  decltype(&CanBurnSubtitles) can_burn_subtitles;
  decltype(&CanOverlaySubtitleTrack) can_overlay_subtitle_track;
  decltype(&ProbeSource) probe_source;
  decltype(&RenderPreview) render_preview;
  decltype(&DecodeImageFile) decode_image_file;
  decltype(&Libraries) libraries;
};

// The module's functions, by name: the table, and the interface it was
// built against (a module of another build is refused).
inline constexpr char kEncoderFunctionsName[] = "dpg_encoder_functions";
inline constexpr char kEncoderAbiName[] = "dpg_encoder_module_abi";

}  // namespace dpg::encoder
