#include "convert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include "dpg_format.h"
#include "dpg_writer.h"
#include "errors.h"
#include "file_stream.h"
#include "image.h"
#include "paths.h"
#include "text.h"

#if DPG_WITH_ENCODER
#include "temporary_file.h"
#endif

namespace dpg::selvik {

bool EncoderAvailable() { return DPG_WITH_ENCODER != 0; }

std::string DefaultConvertOutput(const std::string& input_path) {
  return ChangeFileExt(input_path, ".dpg");
}

namespace {

constexpr const char* kSubtitleExtensions[] = {".srt", ".ass", ".ssa", ".vtt"};

// The regular files of the video's folder whose names start with its
// name and a full stop (with that name's length), by name.
std::vector<std::string> FilesNamedAfter(const std::filesystem::path& video, std::size_t& stem_length) {
  const std::string stem = Utf8Path(video.stem()) + ".";
  stem_length = stem.size();
  std::vector<std::string> names;
  std::error_code error;
  const std::filesystem::path folder = video.has_parent_path() ? video.parent_path() : std::filesystem::path(".");
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = Utf8Path(entry.path().filename());
    if (name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 && entry.is_regular_file(error))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Extensions in any case: NAME.SRT as well as NAME.srt.
std::optional<std::string> SidecarSubtitles(const std::string& input_path) {
  const std::filesystem::path video = FileSystemPath(input_path);
  std::size_t stem_length = 0;
  const std::vector<std::string> names = FilesNamedAfter(video, stem_length);
  auto beside = [&](const std::string& name) {
    return video.has_parent_path() ? Utf8Path(video.parent_path() / FileSystemPath(name)) : name;
  };
  for (const char* extension : kSubtitleExtensions)
    for (const std::string& name : names)
      if (EqualsIgnoringAsciiCase(std::string_view(name).substr(stem_length - 1), extension) &&
          beside(name) != input_path)
        return beside(name);
  // NAME.LANG.srt: the language's code between the name and ".srt".
  for (const std::string& name : names)
    if (EndsWithIgnoringAsciiCase(name, ".srt") && name.size() > stem_length + 4 &&
        name.find('.', stem_length) == name.size() - 4)
      return beside(name);
  return std::nullopt;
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

namespace {

// Whether a file is text in a character set it does not tell: neither
// UTF-8 nor UTF-16 with its byte-order mark, and no NUL byte in its start
// (a video or a file of pictures has them).
bool NeedsItsCharsetNamed(const std::string& path) {
  std::ifstream in(FileSystemPath(path), std::ios::binary);
  std::string start(64 * 1024, '\0');
  in.read(start.data(), std::streamsize(start.size()));
  start.resize(std::size_t(in.gcount()));
  return !HasUtf16ByteOrderMark(start) && start.find('\0') == std::string::npos && !IsUtf8File(path);
}

}  // namespace

// A text file that is not UTF-8 needs its encoding named, unless UTF-16's
// byte-order mark tells it.  A build that
// draws no text (no libass) still lays a track of pictures (of the video,
// or a file of its own such as a .sup) over the video; other subtitles
// asked for it refuses, and it passes over a file beside the video with a
// warning.
TSubtitleChoice ChooseSubtitles(const std::string& input_path, const TConvertOptions& options) {
  TSubtitleChoice choice;
  if (options.no_subtitles) return choice;
  // Before FFmpeg opens it: its open of a FIFO waits for a writer.
  if (options.subtitles_file) RefuseNonRegularFile(*options.subtitles_file);
  const bool asked = options.subtitle_track || options.subtitles_file;
  // A track of the video may be one of pictures: the encoder's session,
  // which opens the video, tells (and refuses one of text).
  auto pictures_asked = [&] {
    if (options.subtitle_track) return true;
    return options.subtitles_file && encoder::CanOverlaySubtitleTrack(*options.subtitles_file, 0);
  };
  if (!encoder::CanBurnSubtitles() && !pictures_asked()) {
    if (asked) throw Exception("Cannot burn subtitles into \"" + AbsolutePath(input_path) +
                               "\": this build draws no subtitles.");
    if (const std::optional<std::string> beside = SidecarSubtitles(input_path))
      choice.warning = "The subtitles " + ExtractFileName(*beside) + " are not burned in: this build draws no subtitles.";
    return choice;
  }
  encoder::TSubtitleSource source;
  source.scale = options.subtitle_scale;
  if (options.subtitle_track) {
    source.file = input_path;
    source.track = options.subtitle_track;
    choice.burned = "track " + std::to_string(*options.subtitle_track);
  } else {
    const std::optional<std::string> file = options.subtitles_file ? options.subtitles_file : SidecarSubtitles(input_path);
    if (!file) return choice;
    if (!FileExists(*file)) throw EFOpenError(*file, ENOENT);
    source.file = *file;
    if (NeedsItsCharsetNamed(*file) && !encoder::CanOverlaySubtitleTrack(*file, 0)) {
      if (!options.subtitle_charset)
        throw Exception("Cannot read subtitles \"" + AbsolutePath(*file) +
                        "\". They are not UTF-8; name their encoding with --subtitle-charset (e.g. CP1252).");
      source.charset = options.subtitle_charset;
    }
    choice.burned = *file;
  }
  choice.source = source;
  return choice;
}

TConvertResult ConvertToDPG(const std::string& input_path, const std::string& output_path,
                            const TConvertOptions& options, const TStepProc& step,
                            const encoder::TEncodeProgress& progress) {
  // Before FFmpeg opens them: its open of a FIFO waits for a writer.
  RefuseNonRegularFile(input_path);
  if (options.thumbnail_path) RefuseNonRegularFile(*options.thumbnail_path);
  if (DPGVersionNumber(options.version) == nullptr)
    throw ERangeError("DPG version " + std::to_string(options.version));
  const TSubtitleChoice subtitles = ChooseSubtitles(input_path, options);
  TMuxOptions mux;
  mux.made_from = {input_path};
  if (subtitles.source && subtitles.source->file != input_path) mux.made_from.push_back(subtitles.source->file);
  mux.thumbnail_path = options.thumbnail_path;
  // Before the encoding: no input, whichever name it was given by, is
  // written over.
  RefuseInputsAsOutput(output_path, mux);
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
  // A bad picture fails now, not after the whole encode; it is decoded once.
  if (options.version == 4 && options.thumbnail_path) mux.thumbnail_image = ReadImageFile(*options.thumbnail_path);
  TConvertResult result;
  if (subtitles.source) encode.subtitles = subtitles.source;
  result.subtitles = subtitles.burned;
  if (step) step("Encode.");
  try {
    result.encoded = encoder::EncodeToStreams(input_path, encode, video.Path(), audio.Path(), progress);
  } catch (const EWriteError& e) {
    throw EWriteError(output_path, e.Code());  // a full disk: name the file the user asked for
  } catch (const EFCreateError& e) {
    throw EFCreateError(output_path, e.Code());
  }
  if (subtitles.warning) result.encoded.warnings.push_back(*subtitles.warning);
  if (subtitles.source && result.encoded.subtitled_pictures == 0) result.subtitles.reset();  // the warnings say so

  mux.version = options.version;
  mux.fps = result.encoded.fps;
  mux.frames = static_cast<std::int32_t>(result.encoded.pictures);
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

TSubtitleChoice ChooseSubtitles(const std::string&, const TConvertOptions&) { return {}; }

TConvertResult ConvertToDPG(const std::string& input_path, const std::string&,
                            const TConvertOptions&, const TStepProc&, const encoder::TEncodeProgress&) {
  RefuseNonRegularFile(input_path);
  throw Exception("Cannot convert file \"" + input_path +
                  "\": this build does not encode videos; use --mux with MPEG streams.");
}

#endif

}  // namespace dpg::selvik
