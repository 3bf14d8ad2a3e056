/*
 * Joins an MPEG-1 video and an MPEG audio Layer II file into a DPG file. The inputs are checked
 * first, and the header, the thumbnail and the planned sizes are settled before the output is
 * created. The video is then scanned while it is copied, which yields the frame count and the GOP
 * list. The result is checked before it takes the output's name, so an error on the way leaves an
 * existing file as it was. Errors are thrown as exceptions, with the byte position where one is
 * known.
 */
#include "mux.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <limits>
#include <vector>

#include "errors.h"
#include "file_copy.h"
#include "foreign_audio.h"
#include "image.h"
#include "paths.h"
#include "text.h"

namespace dpg::selvik {
namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& message) {
  throw Exception(QuotedPath(path) + ": " + message);
}

// The video's first sequence header; the rest of the video is read once,
// as it is copied.
mpeg::TSequenceHeader ReadVideoStart(TFileStream& video) {
  const std::string& path = video.FileName();
  std::uint8_t start[mpeg::kSequenceHeaderProbe] = {};
  video.Seek(0, TSeekOrigin::soBeginning);
  std::size_t got = 0;
  // One Read may bring less than was asked for; 0 means the end of the file. A short video leaves
  // the rest of start zero, and got tells how much of it counts.
  while (got < sizeof start) {
    const std::size_t more = video.Read(start + got, sizeof start - got);
    if (more == 0) break;
    got += more;
  }
  const bool start_code = got >= 4 && std::equal(start, start + 4, mpeg::kSequenceHeaderStart);
  // Tested before parsing, so that a video cut off inside its header is named as such and not as
  // another kind of stream.
  if (start_code && got < mpeg::kSequenceHeaderLength)
    Refuse(path, "byte 0: the video starts with a sequence header's start code (00 00 01 B3) but "
                 "ends after " + std::to_string(got) + (got == 1 ? " byte" : " bytes") +
                 ", inside the sequence header; it holds no picture.");
  const auto sequence = got >= 8 ? mpeg::ParseSequenceHeader(start) : std::nullopt;
  if (!sequence)
    Refuse(path, "byte 0: the video does not start with an MPEG-1 sequence header (00 00 01 B3) "
                 "but with " + StartBytes(video, 0, 4) + "; it is no MPEG-1 video stream.");
  if (mpeg::IsMpeg2Video(start, got))
    Refuse(path, "the video is MPEG-2 (a sequence extension follows its sequence header); players "
                 "of DPG files decode MPEG-1 video only.");
  return *sequence;
}

mpeg::TAudioFrame ReadAudio(TFileStream& audio) {
  const std::string& path = audio.FileName();
  const auto size = static_cast<std::uint64_t>(audio.Size());
  // No larger than the file, since ReadBuffer is asked for the whole probe.
  std::vector<std::uint8_t> probe(static_cast<std::size_t>(std::min<std::uint64_t>(size, kForeignAudioProbe)));
  audio.Seek(0, TSeekOrigin::soBeginning);
  audio.ReadBuffer(probe.data(), probe.size());
  // Comes before the walk over the frames, so that other audio is refused by its own name and not
  // just for a missing frame header.
  if (const auto other = DescribeForeignAudio(probe.data(), probe.size()))
    Refuse(path, "the audio is " + other->container + " " + other->codec +
                     " audio, not MPEG audio Layer II. A DPG file with other audio has a channel "
                     "count in its header and an audio block whose layout is not defined, so "
                     "selvik writes MPEG audio Layer II only.");
  // Walks the chain of frames through to the end of the file; a change of rate, a break or a cut
  // last frame each refuse the audio.
  const auto chain = WalkAudioFrames(audio, 0, size);
  if (!chain)
    Refuse(path, "byte 0: the audio does not start with an MPEG audio Layer II frame header but "
                 "with " + StartBytes(audio, 0, 4) + ".");
  if (chain->rate_change)
    Refuse(path, "byte " + std::to_string(*chain->rate_change) + ": a frame sampled at " +
                     std::to_string(chain->other_rate) + " Hz follows frames at " +
                     std::to_string(chain->first.sample_rate) +
                     " Hz; a DPG file's audio has one sample rate.");
  if (chain->broken)
    Refuse(path, "byte " + std::to_string(*chain->broken) + ": the chain of audio frames breaks "
                 "after " + std::to_string(chain->frames) + " frames; no frame header follows.");
  if (chain->cut)
    Refuse(path, "byte " + std::to_string(*chain->cut) + ": the last audio frame runs past the "
                 "end of the file.");
  return chain->first;
}

double FrameRateOf(const TMuxOptions& options, const mpeg::TSequenceHeader& sequence,
                   const std::string& video_path) {
  // A rate from the options wins over the header's code, so a video whose code names no rate can
  // still be used with --fps.
  const double rate = options.fps.value_or(mpeg::FrameRate(sequence.frame_rate_code));
  if (!options.fps && rate == 0)
    Refuse(video_path, "byte 7: the sequence header's frame-rate code " +
                           std::to_string(sequence.frame_rate_code) +
                           " names no rate; give one with --fps.");
  // Written as !(rate > 0) so that NaN fails too. The other tests refuse a rate whose raw value
  // falls below 1, or whose product with 256 reaches the 32-bit maximum; 25 gives 6400.
  if (!(rate > 0) || RawFrameRate(rate) < 1 || rate * 256 >= std::numeric_limits<std::int32_t>::max())
    throw ERangeError("a frame rate of " + std::to_string(rate) + " frames per second");
  return rate;
}

std::int32_t FrameCountOf(const TMuxOptions& options, std::uint64_t pictures) {
  // A count from the options replaces the scanned one: 100 with a video of 120 pictures gives 100.
  // It is checked first, which is why MuxDPG can test it early with 0 pictures.
  if (options.frames && *options.frames < 1) throw ERangeError("a frame count of " + std::to_string(*options.frames));
  if (options.frames) return *options.frames;
  if (pictures > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    throw ERangeError("the video has " + std::to_string(pictures) + " pictures");
  return static_cast<std::int32_t>(pictures);
}

}  // namespace

void RefuseInputAsOutput(const std::string& output_path, const std::string& input_path) {
  std::error_code error;
  // Compares the files and not their names, so another spelling or a link to the same file is
  // found. An output that doesn't exist yet sets error and compares as false, which is no failure
  // here.
  if (std::filesystem::equivalent(FileSystemPath(output_path), FileSystemPath(input_path), error))
    throw EFCreateError(output_path, TFileErrc::IsTheSource);
}

void RefuseInputsAsOutput(const std::string& output_path, const TMuxOptions& options) {
  for (const std::string& input : options.made_from) RefuseInputAsOutput(output_path, input);
  if (options.thumbnail_path) RefuseInputAsOutput(output_path, *options.thumbnail_path);
}

std::string DefaultMuxOutput(const std::string& video_path) { return ChangeFileExt(video_path, ".dpg"); }

TMuxResult MuxDPG(const std::string& video_path, const std::string& audio_path,
                  const std::string& output_path, const TMuxOptions& options,
                  const TStepProc& step, const TProgressProc& progress) {
  auto tell = [&](const std::string& text) {
    // An empty std::function would throw when called, and callers may pass no step.
    if (step) step(text);
  };
  const TDPGVersion* version = DPGVersionNumber(options.version);
  if (version == nullptr) throw ERangeError("DPG version " + std::to_string(options.version));
  // Before anything opens them: a FIFO's open or read waits for a writer.
  RefuseNonRegularFile(video_path);
  RefuseNonRegularFile(audio_path);
  if (options.thumbnail_path) RefuseNonRegularFile(*options.thumbnail_path);

  tell("Video ReadData.");
  TFileStream video(video_path, fmOpenRead | fmShareDenyWrite);
  const mpeg::TSequenceHeader sequence = ReadVideoStart(video);
  tell("Audio ReadData.");
  TFileStream audio(audio_path, fmOpenRead | fmShareDenyWrite);
  const mpeg::TAudioFrame first_frame = ReadAudio(audio);

  TDPGContents contents;
  contents.version = version;
  FrameCountOf(options, 0);  // a wrong --frames fails before anything is written
  contents.header.FramePerSec = FrameRateOf(options, sequence, video_path);
  contents.header.SoundRate = first_frame.sample_rate;
  // Zero, as a channel count belongs to files with other audio, which ReadAudio has refused.
  contents.header.SoundChannels = 0;
  contents.header.PixelFormat = kDefaultPixelFormat;
  // These parts point to the open streams, so audio and video have to stay open until the file is
  // written and checked.
  contents.audio = {&audio, 0, static_cast<std::uint64_t>(audio.Size())};
  contents.video = {&video, 0, static_cast<std::uint64_t>(video.Size())};

  TMuxResult result;
  // A version without a thumbnail skips all this; a thumbnail path is still tested above and kept
  // apart from the output below.
  if (version->thumbnail_length != 0) {
    TRGBImage picture;
    if (options.thumbnail_path) {
      tell("Thumbnail from " + ExtractFileName(*options.thumbnail_path) + ".");
      // An image given along with the path is used in place of reading the file again.
      picture = options.thumbnail_image ? *options.thumbnail_image : ReadImageFile(*options.thumbnail_path);
      result.thumbnail = TThumbnailSource::ImageFile;
    } else if (options.thumbnail_image) {
      tell("Thumbnail from " + options.thumbnail_image_origin + ".");
      picture = *options.thumbnail_image;
      result.thumbnail = TThumbnailSource::Picture;
    } else {
      tell("Thumbnail black.");
      result.thumbnail = TThumbnailSource::Black;
    }
    // Without a picture there is nothing to fit, and the empty one stands for the black thumbnail.
    contents.thumbnail_block = EncodeThumbnailBlock(picture.pixels.empty() ? picture : FitThumbnail(picture));
  }
  // Sizes are checked before anything is created.
  TDPGHeader planned = contents.header;
  // Laid out with an empty GOP list, as the video is not scanned yet, and on a copy, so that
  // contents.header is left alone.
  LayOutDPGFile(*version, contents.audio.size, contents.video.size, 0, planned);

  RefuseInputAsOutput(output_path, audio_path);
  RefuseInputsAsOutput(output_path, options);
  // The output is no more readable than any of its inputs: the video and
  // the audio, or the files they were made from, and the thumbnail's image.
  std::deque<TFileStream> made_from;
  // The streams are built in place and stay there: replace keeps pointers to them, so they have to
  // outlive target.
  for (const std::string& file : options.made_from) made_from.emplace_back(file, fmOpenRead | fmShareDenyNone);
  std::optional<TFileStream> thumbnail_file;
  if (options.thumbnail_path) thumbnail_file.emplace(*options.thumbnail_path, fmOpenRead | fmShareDenyNone);
  TReplaceOptions replace = SelvikOutput();
  if (made_from.empty()) replace.more_sources.push_back(&audio);
  // Starts at 1 because the first of these files is passed to target as its main source. Without
  // such files that is the video, and the audio is the further source.
  for (std::size_t k = 1; k < made_from.size(); ++k) replace.more_sources.push_back(&made_from[k]);
  if (thumbnail_file) replace.more_sources.push_back(&*thumbnail_file);
  TReplacingFile target(output_path, made_from.empty() ? video : made_from.front(), replace);
  const TWrittenDPG written = WriteDPGFile(
      target, contents, BlockSteps(tell, progress),
      [&](const TVideoIndexer& scanned, TDPGContents& completed) {
        // Called once the video has been scanned, the earliest point at which its pictures are
        // known. A refusal here still comes before Commit, so the output's name is not taken.
        RefuseUnwritableVideo(scanned, *version, video_path, 0);
        completed.header.TotalFrame = FrameCountOf(options, scanned.pictures());
        if (version->has_gop_list) completed.gop_list = scanned.gop_list();
      });
  // Checked before it takes its name: a file that fails leaves the
  // target as it was.
  tell("Check.");
  CheckWrittenFile(target, contents, written);
  target.Commit();

  result.output_path = output_path;
  result.file_size = written.layout.file_size;
  result.version = version;
  // Taken after the write, since the frame count and the GOP list are filled in by the callback
  // above.
  result.header = contents.header;
  result.gop_entries = contents.gop_list.size();
  return result;
}

}  // namespace dpg::selvik
