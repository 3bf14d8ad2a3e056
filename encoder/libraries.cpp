#include "libraries.h"

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#if defined(DPG_BUILT_IN_LIBRARIES)
#include "built_in_libraries.h"
#endif

namespace dpg::encoder {
namespace {

std::string VersionText(unsigned version) {
  return std::to_string(AV_VERSION_MAJOR(version)) + "." + std::to_string(AV_VERSION_MINOR(version)) + "." +
         std::to_string(AV_VERSION_MICRO(version));
}

std::string FFmpegParts() {
  return "libavformat " + VersionText(avformat_version()) + ", libavcodec " + VersionText(avcodec_version()) +
         ", libavfilter " + VersionText(avfilter_version()) + ", libswscale " + VersionText(swscale_version()) +
         ", libswresample " + VersionText(swresample_version()) + ", libavutil " + VersionText(avutil_version());
}

// The version a built-in library was built at, or "" (FFmpeg's own build
// tells only whether it is there).
std::string BuiltVersion([[maybe_unused]] const std::string& name) {
#if defined(DPG_BUILT_IN_LIBRARIES)
  for (const auto& library : kBuiltInLibraries)
    if (name == library.name) return library.version;
#endif
  return "";
}

TLibrary Feature(const std::string& name, bool present, const std::string& use) {
  return {name, present ? BuiltVersion(name) : "none", use};
}

}  // namespace

std::vector<TLibrary> Libraries() {
  std::vector<TLibrary> libraries = {{"FFmpeg", av_version_info(), FFmpegParts()}};
  libraries.push_back(Feature("libass", avfilter_get_by_name("subtitles") != nullptr, "text subtitles"));
  libraries.push_back(Feature("dav1d", avcodec_find_decoder_by_name("libdav1d") != nullptr, "AV1 video"));
#if defined(DPG_BUILT_IN_LIBRARIES)
  for (const auto& library : kBuiltInLibraries) {
    const std::string name = library.name;
    if (name != "FFmpeg" && name != "libass" && name != "dav1d")
      libraries.push_back({name, library.version, library.use});
  }
#endif
  return libraries;
}

}  // namespace dpg::encoder
