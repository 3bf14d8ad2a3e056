#include "preview.h"

#include "errors.h"

namespace dpg::encoder {

TSourceInfo ProbeSource(const std::string& input) {
  throw Exception("Cannot read \"" + input + "\": no preview in this build.");
}

TPreviewFrame RenderPreview(const std::string& input, const TEncodeOptions&, double) {
  throw Exception("Cannot read \"" + input + "\": no preview in this build.");
}

}  // namespace dpg::encoder
