/*
 * Asks the linked FFmpeg for its versions and for two optional features, and adds what a table of
 * built-in libraries says where windows_libraries.h is found at compile time. Libraries() puts the
 * rows together: FFmpeg first, then the two features, then the table's entries that UseOf has
 * words for. Without that header the table code drops out.
 */
#include "libraries.h"

#include "text.h"

#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#if __has_include("windows_libraries.h")
#include "windows_libraries.h"
#define DPG_BUILT_IN_LIBRARIES 1
#endif

namespace dpg::encoder {
namespace {

// FFmpeg packs a version into one integer, major << 16 | minor << 8 | micro: 3934820 comes out as
// "60.10.100".
std::string VersionText(unsigned version) {
  return std::to_string(AV_VERSION_MAJOR(version)) + "." + std::to_string(AV_VERSION_MINOR(version)) + "." +
         std::to_string(AV_VERSION_MICRO(version));
}

std::string FFmpegParts() {
  return "libavformat " + VersionText(avformat_version()) + ", libavcodec " + VersionText(avcodec_version()) +
         ", libavfilter " + VersionText(avfilter_version()) + ", libswscale " + VersionText(swscale_version()) +
         ", libswresample " + VersionText(swresample_version()) + ", libavutil " + VersionText(avutil_version());
}

#if defined(DPG_BUILT_IN_LIBRARIES)
// What selvik does with each library built into it.
std::string UseOf(std::string_view name) {
  if (name == "freetype") return "fonts of text subtitles";
  if (name == "fribidi") return "right-to-left text subtitles";
  if (name == "harfbuzz") return "the shapes of text subtitles' letters";
  if (name == "libogg" || name == "libvorbis") return "Vorbis sound";
  if (name == "libgsm") return "GSM sound";
  return "";
}
#endif

// The version a built-in library was built at, or "" (the system's FFmpeg
// tells only whether it is there).
std::string BuiltVersion([[maybe_unused]] const std::string& name) {
#if defined(DPG_BUILT_IN_LIBRARIES)
  for (const auto& library : kWindowsLibraries)
    if (EqualsIgnoringAsciiCase(name, library.name)) return std::string(library.version);
#endif
  return "";
}

TLibrary Feature(const std::string& name, bool present, const std::string& use) {
  return {name, present ? BuiltVersion(name) : "none", use};
}

}  // namespace

std::vector<TLibrary> Libraries() {
  std::vector<TLibrary> libraries = {{"FFmpeg", av_version_info(), FFmpegParts()}};
  // libavfilter has the subtitles filter only when configured with libass, so finding the filter
  // shows that libass is there.
  libraries.push_back(Feature("libass", avfilter_get_by_name("subtitles") != nullptr, "text subtitles"));
  // Looked up by the wrapper's own name: a lookup by codec could find another AV1 decoder.
  libraries.push_back(Feature("dav1d", avcodec_find_decoder_by_name("libdav1d") != nullptr, "AV1 video"));
#if defined(DPG_BUILT_IN_LIBRARIES)
  // Entries that UseOf has no words for are skipped, so a newly built-in library is listed only
  // once it gets a line there.
  for (const auto& library : kWindowsLibraries)
    if (!UseOf(library.name).empty())
      libraries.push_back({std::string(library.name), std::string(library.version), UseOf(library.name)});
#endif
  return libraries;
}

}  // namespace dpg::encoder
