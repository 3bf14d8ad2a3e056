#include "subtitles.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

#include "charset.h"
#include "errors.h"
#include "paths.h"
#include "text.h"

namespace dpg::encoder {
namespace {

// Text subtitles without styles of their own (SRT, WebVTT) are set in
// this size, in libass's units of a 288-line picture: about a twelfth of
// the picture's height, readable on a 256x192 screen.
constexpr int kTextSize = 24;

// Larger files are no subtitles to be read into memory here.
constexpr std::uintmax_t kLargestTextFile = 64 << 20;

std::string ReadFile(const std::string& path) {
  std::ifstream in(FileSystemPath(path), std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) throw EReadError(path, EIO);
  return bytes;
}

std::string FirstBytes(const std::string& path, std::size_t count) {
  std::ifstream in(FileSystemPath(path), std::ios::binary);
  std::string bytes(count, '\0');
  in.read(bytes.data(), std::streamsize(count));
  bytes.resize(std::size_t(in.gcount()));
  return bytes;
}

bool IsWebVtt(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text.starts_with("WEBVTT") && (text.size() == 6 || std::string_view(" \t\r\n").find(text[6]) != std::string_view::npos);
}

// A line without its line end and the spaces and tabs after it.
std::string_view Trimmed(std::string_view line) {
  const std::size_t end = line.find_last_not_of(" \t\r\n");
  return end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
}

// WebVTT without the STYLE and REGION blocks before its first cue: FFmpeg
// 5.1's reader takes a block that is neither a cue nor a note for the end
// of the cues, and so draws nothing of a file with a style sheet.  Their
// looks are lost; the cues are drawn.
std::string WithoutStyleBlocks(std::string_view text) {
  std::string kept;
  bool block_start = true, dropping = false, cues_started = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    const std::string_view line = text.substr(at, end - at);
    at = end;
    if (Trimmed(line).empty()) {
      block_start = true;
      if (dropping) {
        dropping = false;
        continue;
      }
    } else if (block_start) {
      block_start = false;
      dropping = !cues_started && (Trimmed(line) == "STYLE" || Trimmed(line) == "REGION");
    }
    cues_started = cues_started || (!dropping && line.find("-->") != std::string_view::npos);
    if (!dropping) kept += line;
  }
  return kept;
}

// The text FFmpeg is to read instead of the file's, when the file needs
// one: UTF-16 (by its byte-order mark, whatever set is named) or text in
// the character set named as UTF-8, WebVTT without its style sheets.
std::optional<std::string> ReadableText(const std::string& file, const std::optional<std::string>& charset) {
  const std::string start = FirstBytes(file, 16);
  const bool utf16 = HasUtf16ByteOrderMark(start);
  const bool named = charset && !utf16;
  if (!utf16 && !named && !IsWebVtt(start)) return std::nullopt;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(FileSystemPath(file), error);
  if (named && !error && size > kLargestTextFile)
    throw Exception("Cannot read subtitles \"" + AbsolutePath(file) + "\". They are larger than " +
                    std::to_string(kLargestTextFile >> 20) + " MiB.");
  if (error || size > kLargestTextFile) return std::nullopt;
  const std::string bytes = ReadFile(file);
  const std::string text = utf16 ? Utf16ToUtf8(bytes) : named ? CharsetToUtf8(bytes, *charset, "subtitles", file) : bytes;
  if (!IsWebVtt(text)) return text;
  std::string cleaned = WithoutStyleBlocks(text);
  if (!utf16 && !named && cleaned == text) return std::nullopt;
  return cleaned;
}

// A private copy of text in the system's folder for temporary files.
std::unique_ptr<TTemporaryFile> TemporaryCopy(const std::string& text, const std::string& file) {
  std::error_code error;
  const std::string folder = Utf8Path(std::filesystem::temp_directory_path(error));
  if (error) throw EFCreateError(file, error.value());
  auto copy = std::make_unique<TTemporaryFile>(folder + "/subtitles", file);
  std::ofstream out(FileSystemPath(copy->Path()), std::ios::binary | std::ios::trunc);
  out.write(text.data(), std::streamsize(text.size()));
  out.close();
  if (!out) throw EWriteError(copy->Path(), EIO);
  return copy;
}

// Whether FFmpeg reads the file and finds no subtitle stream in it (a
// video given as subtitles).
bool HasNoSubtitleTrack(const std::string& file) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, NativePath(file).c_str(), nullptr, nullptr) < 0) return false;
  const TFormatPtr format(context);
  if (avformat_find_stream_info(context, nullptr) < 0) return false;
  for (unsigned k = 0; k < context->nb_streams; ++k)
    if (context->streams[k]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) return false;
  return true;
}

// The planes of the region, row after row.
void CopyPlanes(const AVFrame& region, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  for (int plane = 0; plane < 3; ++plane) {
    const int shift = plane == 0 ? 0 : 1;
    const int rows = (region.height + shift) >> shift, width = (region.width + shift) >> shift;
    for (int row = 0; row < rows; ++row) {
      const std::uint8_t* start = region.data[plane] + std::ptrdiff_t(row) * region.linesize[plane];
      bytes.insert(bytes.end(), start, start + width);
    }
  }
}

bool SamePlanes(const AVFrame& region, const std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const int shift = plane == 0 ? 0 : 1;
    const int rows = (region.height + shift) >> shift, width = (region.width + shift) >> shift;
    for (int row = 0; row < rows; ++row, at += std::size_t(width))
      if (std::memcmp(region.data[plane] + std::ptrdiff_t(row) * region.linesize[plane], &bytes[at],
                      std::size_t(width)) != 0)
        return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> NothingDrawnWarning(const TSubtitleSource& source, const std::string& input,
                                               std::int64_t pictures_with_subtitles) {
  if (pictures_with_subtitles > 0) return std::nullopt;
  const std::string name = source.track ? "track " + std::to_string(*source.track) + " of " + ExtractFileName(input)
                                        : ExtractFileName(source.file);
  return "No subtitle of " + name + " was drawn: none is due in the pictures made, or none could be read.";
}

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
  return EqualsIgnoringAsciiCase(extension, "ass") || EqualsIgnoringAsciiCase(extension, "ssa");
}

bool CanBurnSubtitles() { return avfilter_get_by_name("subtitles") != nullptr; }

TSubtitleBurner::TSubtitleBurner(const TSubtitleSource& source, std::string input, bool styled)
    : source_(source), input_(std::move(input)), styled_(styled), drawn_(NewFrame()) {
  if (source_.track) return;
  RefuseNonRegularFile(source_.file);
  if (const std::optional<std::string> text = ReadableText(source_.file, source_.charset))
    readable_copy_ = TemporaryCopy(*text, source_.file);
}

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
  const std::string& file = readable_copy_ ? readable_copy_->Path() : source_.file;
  av_opt_set(draw, "filename", LocalFileUrl(file).c_str(), AV_OPT_SEARCH_CHILDREN);
  if (source_.track) av_opt_set_int(draw, "stream_index", *source_.track, AV_OPT_SEARCH_CHILDREN);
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
  if (result < 0 && HasNoSubtitleTrack(source_.file))
    throw Exception("Cannot read subtitles \"" + AbsolutePath(source_.file) + "\". It has no subtitle track.");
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
  CopyPlanes(region, before_);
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
  if (!SamePlanes(region, before_)) ++pictures_drawn_;
}

TSourceClock SubtitleClock(const TSubtitleSource& source, const std::string& input, const AVFormatContext& format) {
  return source.file == input ? TSourceClock::Of(format) : TSourceClock::FromZero();
}

}  // namespace dpg::encoder
