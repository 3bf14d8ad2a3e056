// The entry points of the encoder module.
#include "encoder_module.h"

namespace {

constexpr dpg::encoder::TEncoderFunctions kFunctions{
    &dpg::encoder::EncodeToStreams, &dpg::encoder::SilenceLibraryMessages,
    &dpg::encoder::CanBurnSubtitles,
    &dpg::encoder::CanOverlaySubtitleTrack, &dpg::encoder::ProbeSource,
    &dpg::encoder::RenderPreview,   &dpg::encoder::DecodeImageFile,
    &dpg::encoder::Libraries,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const dpg::encoder::TEncoderFunctions* dpg_encoder_functions() {
  return &kFunctions;
}

// The interface this module was built against; see DPG_ENCODER_ABI in the
// build.
extern "C" __attribute__((visibility("default"))) const char* dpg_encoder_module_abi() {
  return DPG_ENCODER_ABI;
}
