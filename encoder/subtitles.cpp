#include "subtitles.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

#include "errors.h"
#include "text.h"

namespace dpg::encoder {
namespace {

// Text subtitles without styles of their own (SRT, WebVTT) are set in
// this size, in libass's units of a 288-line picture: about a twelfth of
// the picture's height, readable on a 256x192 screen.
constexpr int kTextSize = 24;

}  // namespace

bool IsStyled(const TSubtitleSource& source, const AVFormatContext& format) {
  if (source.track) {
    int seen = 0;
    for (unsigned k = 0; k < format.nb_streams; ++k) {
      const AVCodecParameters* codec = format.streams[k]->codecpar;
      if (codec->codec_type == AVMEDIA_TYPE_SUBTITLE && seen++ == *source.track)
        return codec->codec_id == AV_CODEC_ID_ASS || codec->codec_id == AV_CODEC_ID_SSA;
    }
    return false;
  }
  const std::string extension = source.file.substr(source.file.find_last_of('.') + 1);
  return extension == "ass" || extension == "ssa" || extension == "ASS" || extension == "SSA";
}

bool CanBurnSubtitles() { return avfilter_get_by_name("subtitles") != nullptr; }

bool IsUtf8File(const std::string& path) {
  std::ifstream in(NativePath(path), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  for (std::size_t k = 0; k < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[k]);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || (length == 2 && lead < 0xC2) || k + length > bytes.size()) return false;
    for (int i = 1; i < length; ++i)
      if ((static_cast<unsigned char>(bytes[k + i]) >> 6) != 2) return false;
    k += length;
  }
  return true;
}

TSubtitleBurner::TSubtitleBurner(const TSubtitleSource& source, std::string input, bool styled)
    : source_(source), input_(std::move(input)), styled_(styled), drawn_(NewFrame()) {}

void TSubtitleBurner::Build(const AVFrame& region) {
  const std::string step = "Setting up the subtitles (" + source_.file + ")";
  graph_.reset(avfilter_graph_alloc());
  if (!graph_) throw EOutOfMemory();
  graph_->nb_threads = 1;
  const std::string args = "video_size=" + std::to_string(region.width) + "x" + std::to_string(region.height) +
                           ":pix_fmt=" + std::to_string(region.format) + ":time_base=1/1000:pixel_aspect=1/1";
  CheckStep(avfilter_graph_create_filter(&in_, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr,
                                         graph_.get()),
            input_, step);
  CheckStep(avfilter_graph_create_filter(&out_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                         graph_.get()),
            input_, step);
  const AVFilter* filter = avfilter_get_by_name("subtitles");
  if (filter == nullptr) FailStep(input_, "This FFmpeg draws no subtitles (its libavfilter lacks libass).");
  AVFilterContext* draw = avfilter_graph_alloc_filter(graph_.get(), filter, "subtitles");
  if (draw == nullptr) throw EOutOfMemory();
  // Options set one by one: a file name needs no escaping this way.  The
  // filter opens the file itself, as a URL.
  av_opt_set(draw, "filename", LocalFileUrl(source_.file).c_str(), AV_OPT_SEARCH_CHILDREN);
  if (source_.track) av_opt_set_int(draw, "stream_index", *source_.track, AV_OPT_SEARCH_CHILDREN);
  if (source_.charset) av_opt_set(draw, "charenc", source_.charset->c_str(), AV_OPT_SEARCH_CHILDREN);
  // Styled subtitles keep their sizes, scaled; plain text gets one.
  const long percent = std::lround(100 * source_.scale);
  const std::string style =
      styled_
          ? "ScaleX=" + std::to_string(percent) + ",ScaleY=" + std::to_string(percent)
          : "FontSize=" + std::to_string(std::lround(kTextSize * source_.scale)) + ",Outline=1.5,Shadow=0,MarginV=8";
  if (!styled_ || source_.scale != 1)
    av_opt_set(draw, "force_style", style.c_str(), AV_OPT_SEARCH_CHILDREN);
  const int result = avfilter_init_str(draw, nullptr);
  if (result < 0 && source_.track)
    throw Exception("Cannot read subtitles \"" + AbsolutePath(source_.file) + "\". It has no subtitle track " +
                    std::to_string(*source_.track) + ".");
  if (result < 0)
    throw Exception("Cannot read subtitles \"" + AbsolutePath(source_.file) + "\". " + ErrorText(FfmpegError(result)) + ".");
  CheckStep(avfilter_link(in_, 0, draw, 0), input_, step);
  CheckStep(avfilter_link(draw, 0, out_, 0), input_, step);
  CheckStep(avfilter_graph_config(graph_.get(), nullptr), input_, step);
  width_ = region.width;
  height_ = region.height;
}

void TSubtitleBurner::Burn(AVFrame& region, double seconds) {
  if (!graph_ || region.width != width_ || region.height != height_) Build(region);
  region.pts = std::llround(seconds * 1000);
  CheckStep(av_buffersrc_add_frame_flags(in_, &region, AV_BUFFERSRC_FLAG_KEEP_REF), input_, "Drawing subtitles");
  CheckStep(av_buffersink_get_frame(out_, drawn_.get()), input_, "Drawing subtitles");
  // The filter may draw in place (the same planes) or on a copy.
  for (int plane = 0; plane < 3; ++plane) {
    const int shift = plane == 0 ? 0 : 1;
    const int rows = (region.height + shift) >> shift, bytes = (region.width + shift) >> shift;
    if (drawn_->data[plane] == region.data[plane]) continue;
    for (int row = 0; row < rows; ++row)
      std::memcpy(region.data[plane] + std::ptrdiff_t(row) * region.linesize[plane],
                  drawn_->data[plane] + std::ptrdiff_t(row) * drawn_->linesize[plane], std::size_t(bytes));
  }
  av_frame_unref(drawn_.get());
}

TSourceClock SubtitleClock(const TSubtitleSource& source, const std::string& input, const AVFormatContext& format) {
  return source.file == input ? TSourceClock::Of(format) : TSourceClock::FromZero();
}

}  // namespace dpg::encoder
