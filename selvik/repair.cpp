#include "repair.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "dpg_check.h"
#include "dpg_writer.h"
#include "errors.h"
#include "file_copy.h"
#include "image.h"
#include "mux.h"
#include "paths.h"

namespace dpg::selvik {
namespace {

const TFinding* FindFinding(const TCheckResult& check, const char* id) {
  for (const TFinding& finding : check.findings)
    if (finding.id == id) return &finding;
  return nullptr;
}

// Where a stream really starts: where the check found it when the header's
// start is a few bytes off, else the header's start.
std::uint64_t RealStart(const TCheckResult& check, const char* shifted_id, std::int32_t field) {
  const TFinding* shifted = FindFinding(check, shifted_id);
  return shifted != nullptr && shifted->offset ? *shifted->offset : BlockStart(field);
}

std::string RateText(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", rate);
  return text;
}

// A block's stream, from its real start to its end, the file's end or the
// start of the other block, whichever comes first.
struct TRange {
  std::uint64_t start = 0, end = 0;
};

TRange StreamRange(std::uint64_t start, std::int32_t size, std::uint64_t other_start,
                   std::uint64_t file_size) {
  std::uint64_t end = std::min(start + static_cast<std::uint64_t>(std::max(size, 0)), file_size);
  if (other_start > start) end = std::min(end, other_start);
  return {start, std::max(start, end)};
}

class TRepair {
 public:
  TRepair(const std::string& input, const TRepairOptions& options, const TStepProc& step,
          const TProgressProc& progress)
      : input_(input), options_(options), step_(step), progress_(progress) {}

  TRepairResult Run(const std::string& output_path) {
    Tell("Check.");
    // One open for the check and the copy.  The video is read once, as it
    // is copied; the check looks at its start.
    stream_.emplace(input_, fmOpenRead | fmShareDenyWrite);
    TCheckOptions check_options;
    check_options.scan_video = false;
    check_ = CheckDPGStream(*stream_, check_options);
    if (check_.version == nullptr) FailNoDPG();
    file_size_ = check_.file_size;
    result_.from = check_.version;
    result_.to = options_.version ? DPGVersionNumber(*options_.version) : check_.version;
    if (result_.to == nullptr) throw ERangeError("DPG version " + std::to_string(*options_.version));

    const TDPGHeader& old = check_.header;
    TRange audio = FindAudio(old);
    const TRange video = FindVideo(old, audio.start);
    if (video.start > audio.start) audio.end = std::min(audio.end, video.start);
    if (old.SoundChannels == 0) audio = WholeAudioFrames(audio);

    contents_.version = result_.to;
    contents_.header = old;
    contents_.audio = {&*stream_, audio.start, audio.end - audio.start};
    contents_.video = {&*stream_, video.start, video.end - video.start};
    thumbnail_kept_ = MakeThumbnail();
    result_.output_path = options_.in_place ? input_
                          : output_path.empty() ? DefaultRepairOutput(input_) : output_path;
    // What to repair is known once the video is indexed, as it is copied:
    // a copy that repairs nothing is dropped.
    Write();
    if (!result_.written) return Unwritten();
    return result_;
  }

 private:
  void Tell(const std::string& text) {
    if (step_) step_(text);
  }

  [[noreturn]] void FailNoDPG() {
    for (const TFinding& finding : check_.findings)
      if (finding.severity == TSeverity::Error) throw Exception(QuotedPath(input_) + ": " + finding.message);
    throw Exception(QuotedPath(input_) + ": no DPG file.");
  }

  [[noreturn]] void FailMissing(const std::string& what, std::uint64_t where) {
    throw Exception(QuotedPath(input_) + ": no " + what + " starts at byte " + std::to_string(where) +
                    ", where the header puts it, nor within a few bytes of it; the file can't "
                    "be repaired.");
  }

  [[noreturn]] void FailEmpty(const char* block) {
    throw Exception(QuotedPath(input_) + ": the " + block + " block is empty; the file can't be repaired.");
  }

  TRange FindAudio(const TDPGHeader& old) {
    if (old.AudioDataSize == 0) FailEmpty("audio");
    const std::uint64_t start = RealStart(check_, "audio-shifted", old.AudioDataStart);
    const bool found = old.SoundChannels != 0 || FindFinding(check_, "audio-no-frame") == nullptr;
    // Other audio is kept as it is, unchecked: it must at least lie outside the header.
    const bool in_header = old.SoundChannels != 0 && start < HeaderEnd();
    if (old.AudioDataSize <= 0 || in_header || start >= file_size_ || !found)
      FailMissing(old.SoundChannels != 0 ? "audio block" : "MPEG audio stream", start);
    const std::uint64_t video_start = RealStart(check_, "video-shifted", old.MovieDataStart);
    return StreamRange(start, old.AudioDataSize, video_start, file_size_);
  }

  TRange FindVideo(const TDPGHeader& old, std::uint64_t audio_start) {
    if (old.MovieDataSize == 0) FailEmpty("video");
    const std::uint64_t start = RealStart(check_, "video-shifted", old.MovieDataStart);
    if (old.MovieDataSize <= 0 || start + 8 > file_size_ || !StartsSequenceHeader(start))
      FailMissing("MPEG-1 video stream", start);
    if (FindFinding(check_, "video-mpeg2") != nullptr)
      throw Exception(QuotedPath(input_) + ": byte " + std::to_string(start) +
                      ": the video is MPEG-2, which players of DPG files do not decode; the file "
                      "can't be repaired.");
    TRange video = StreamRange(start, old.MovieDataSize, audio_start, file_size_);
    if (GOPListEndsVideo(old, video)) video.end = BlockStart(old.GOPListDataStart);
    return video;
  }

  // True when a video whose size is too large runs into the input's GOP
  // list: the list lies inside the video's range, runs from there to the
  // file's end, and holds exactly the entries of the video before it.  No
  // less will do: MPEG-1 video may hold runs of zero bytes, which read as
  // the first entry of every list, and a list start that is itself wrong
  // must not cut a video whose size is right.
  bool GOPListEndsVideo(const TDPGHeader& old, const TRange& video) {
    if (!result_.from->has_gop_list) return false;
    const std::uint64_t list = BlockStart(old.GOPListDataStart);
    if (list <= video.start || list >= video.end || (file_size_ - list) % kGOPEntryLength != 0) return false;
    Tell("Movie ReadData.");
    const TVideoIndexer before = IndexVideo(*stream_, video.start, list - video.start, true, progress_);
    const std::vector<TGOPEntry>& entries = before.gop_list();
    return !before.unwritable() && entries.size() * kGOPEntryLength == file_size_ - list &&
           HoldsGOPList(*stream_, list, entries);
  }

  // Where the blocks may start: after the header and the thumbnail.
  std::uint64_t HeaderEnd() const {
    return result_.from->header_length + result_.from->thumbnail_length;
  }

  bool StartsSequenceHeader(std::uint64_t position) {
    std::uint8_t bytes[8] = {};
    stream_->Seek(static_cast<std::int64_t>(position), TSeekOrigin::soBeginning);
    stream_->ReadBuffer(bytes, sizeof bytes);
    return mpeg::ParseSequenceHeader(bytes).has_value();
  }

  // The audio up to its last whole frame, and its sample rate.
  TRange WholeAudioFrames(TRange audio) {
    const auto chain = WalkAudioFrames(*stream_, audio.start, audio.end);
    if (!chain) FailMissing("MPEG audio stream", audio.start);
    // Cut frames and bytes after the last frame that no frame follows
    // (junk at the end of the block) are dropped.
    if (chain->cut || (chain->broken && !FindAudioFrame(*stream_, *chain->broken + 1, audio.end)))
      audio.end = chain->end;
    if (audio.end == audio.start) FailMissing("whole MPEG audio frame", audio.start);
    sample_rate_ = chain->first.sample_rate;
    return audio;
  }

  // The header, the GOP list and the corrections, from the video's index.
  void Plan() {
    const TDPGHeader& old = check_.header;
    RefuseUnwritableVideo(index_, *result_.to, input_, contents_.video.offset);
    contents_.header = NewHeader(old, index_);
    contents_.gop_list.clear();
    if (result_.to->has_gop_list) contents_.gop_list = index_.gop_list();
    TDPGHeader planned = contents_.header;
    const TDPGLayout layout = LayOutDPGFile(*result_.to, contents_.audio.size, contents_.video.size,
                                            contents_.gop_list.size(), planned);
    result_.corrections.clear();
    ListCorrections(old, planned, layout);
    result_.header = planned;
    result_.file_size = layout.file_size;
    same_blocks_ = contents_.audio.offset == layout.audio_start &&
                   contents_.video.offset == layout.video_start && thumbnail_kept_;
  }

  bool NothingToRepair() const { return result_.corrections.empty() && same_blocks_; }

  // Indexes the video without copying it, to tell whether it needs repair.
  bool NeedsNoRepair() {
    Tell("Movie ReadData.");
    index_ = IndexVideo(*stream_, contents_.video.offset, contents_.video.size, result_.to->has_gop_list,
                        progress_);
    Plan();
    return NothingToRepair();
  }

  TRepairResult Unwritten() {
    result_.output_path.clear();
    result_.written = false;
    return result_;
  }

  TDPGHeader NewHeader(const TDPGHeader& old, const TVideoIndexer& index) {
    TDPGHeader header = old;
    header.TotalFrame = static_cast<std::int32_t>(index.pictures());
    if (sample_rate_ != 0) header.SoundRate = sample_rate_;
    if (options_.fps) header.FramePerSec = *options_.fps;
    if (RawFrameRate(header.FramePerSec) < 1) header.FramePerSec = StreamFrameRate(old);
    if (!IsKnownPixelFormat(header.PixelFormat)) header.PixelFormat = kDefaultPixelFormat;
    return header;
  }

  double StreamFrameRate(const TDPGHeader& old) {
    for (const TFinding& finding : check_.findings) {
      if (finding.id != "video-format" || !finding.offset) continue;
      std::uint8_t bytes[8] = {};
      stream_->Seek(static_cast<std::int64_t>(*finding.offset), TSeekOrigin::soBeginning);
      stream_->ReadBuffer(bytes, sizeof bytes);
      if (const auto sequence = mpeg::ParseSequenceHeader(bytes))
        if (const double rate = mpeg::FrameRate(sequence->frame_rate_code); rate > 0) return rate;
    }
    throw Exception(QuotedPath(input_) + ": the header's frame rate is " + RateText(old.FramePerSec) +
                    " and the video names none; give one with --fps.");
  }

  // DPG4's thumbnail: the picture asked for, else the input's own, else
  // black.  True when the input's own is kept.
  bool MakeThumbnail() {
    const TDPGVersion& to = *result_.to;
    if (to.thumbnail_length == 0 && options_.thumbnail_path)
      throw Exception(std::string("A thumbnail can't go into a ") + to.name +
                      " file: only DPG4 files have one (give --dpg 4).");
    if (to.thumbnail_length == 0) return result_.from->thumbnail_length == 0;
    if (options_.thumbnail_path) {
      Tell("Thumbnail from " + ExtractFileName(*options_.thumbnail_path) + ".");
      contents_.thumbnail_block = EncodeThumbnailBlock(FitThumbnail(ReadImageFile(*options_.thumbnail_path)));
      return false;
    }
    const TDPGVersion& from = *result_.from;
    if (from.thumbnail_length == to.thumbnail_length && FindFinding(check_, "thumbnail-magic") == nullptr &&
        file_size_ >= from.header_length + from.thumbnail_length) {
      contents_.thumbnail_block.resize(from.thumbnail_length);
      stream_->Seek(static_cast<std::int64_t>(from.header_length), TSeekOrigin::soBeginning);
      stream_->ReadBuffer(contents_.thumbnail_block.data(), contents_.thumbnail_block.size());
      return true;
    }
    Tell("Thumbnail black.");
    contents_.thumbnail_block = EncodeThumbnailBlock({});
    return false;
  }

  void Correct(const std::string& field, const std::string& old_value, const std::string& new_value) {
    if (old_value != new_value) result_.corrections.push_back({field, old_value, new_value});
  }

  void ListCorrections(const TDPGHeader& old, const TDPGHeader& planned, const TDPGLayout& layout) {
    using std::to_string;
    Correct("version", result_.from->name, result_.to->name);
    Correct("frame count", to_string(old.TotalFrame), to_string(planned.TotalFrame));
    Correct("frame rate", RateText(old.FramePerSec), RateText(planned.FramePerSec));
    Correct("sound rate", to_string(old.SoundRate), to_string(planned.SoundRate));
    Correct("audio start", to_string(BlockStart(old.AudioDataStart)), to_string(layout.audio_start));
    Correct("audio size", to_string(old.AudioDataSize), to_string(planned.AudioDataSize));
    Correct("video start", to_string(BlockStart(old.MovieDataStart)), to_string(layout.video_start));
    Correct("video size", to_string(old.MovieDataSize), to_string(planned.MovieDataSize));
    if (result_.from->pixel_format_offset && result_.to->pixel_format_offset)
      Correct("pixel format", to_string(old.PixelFormat), to_string(planned.PixelFormat));
    if (result_.to->has_gop_list) {
      const std::string entries = to_string(contents_.gop_list.size()) + " entries";
      if (!result_.from->has_gop_list)
        Correct("GOP list", "none", entries);
      else if (!GOPListMatches(old, planned))
        Correct("GOP list", old.GOPListDataSize <= 0 ? std::string("empty") : "wrong", entries);
    }
    Correct("file size", to_string(file_size_), to_string(layout.file_size));
  }

  // True when the input's GOP list lies where it goes and holds the
  // entries the video gives.
  bool GOPListMatches(const TDPGHeader& old, const TDPGHeader& planned) {
    return old.GOPListDataStart == planned.GOPListDataStart &&
           old.GOPListDataSize == planned.GOPListDataSize &&
           HoldsGOPList(*stream_, BlockStart(old.GOPListDataStart), contents_.gop_list);
  }

  // Writes the repaired file, indexing the video on the way; a file that
  // turns out to need no repair is dropped unwritten.
  void Write() { result_.written = WriteTo(result_.output_path); }

  bool WriteTo(const std::string& path) {
    TReplaceOptions replace = SelvikOutput();
    // In place the new file replaces the input itself, which stays readable
    // under its name until then: a repair that fails leaves it as it was.
    replace.may_replace_source = options_.in_place;
    if (options_.thumbnail_path) RefuseInputAsOutput(path, *options_.thumbnail_path);
    // A private thumbnail's image keeps the output private too.
    std::optional<TFileStream> thumbnail_file;
    if (options_.thumbnail_path)
      thumbnail_file.emplace(*options_.thumbnail_path, fmOpenRead | fmShareDenyNone);
    if (thumbnail_file) replace.more_sources.push_back(&*thumbnail_file);
    std::optional<TReplacingFile> made;
    try {
      made.emplace(path, *stream_, replace);
    } catch (const Exception&) {
      // An output that can't be made is no error for a file that needs
      // no repair.
      if (NeedsNoRepair()) return false;
      throw;
    }
    TReplacingFile& target = *made;
    const TVideoScanned scanned = [this](const TVideoIndexer& index, TDPGContents&) {
      index_ = index;
      Plan();
    };
    const TWrittenDPG written = WriteDPGFile(target, contents_, BlockSteps(step_, progress_), scanned);
    if (NothingToRepair()) return false;
    // Checked before it takes its name: a file that fails leaves the
    // target as it was.
    Tell("Check.");
    CheckWrittenFile(target, contents_, written);
    stream_.reset();  // a file held open can't be replaced everywhere
    target.Commit();
    return true;
  }

  const std::string& input_;
  const TRepairOptions& options_;
  const TStepProc& step_;
  const TProgressProc& progress_;
  TCheckResult check_;
  std::optional<TFileStream> stream_;
  std::uint64_t file_size_ = 0;
  int sample_rate_ = 0;
  TVideoIndexer index_;
  bool thumbnail_kept_ = false;
  bool same_blocks_ = false;
  TDPGContents contents_;
  TRepairResult result_;
};

}  // namespace

std::string DefaultRepairOutput(const std::string& input_path) {
  return ChangeFileExt(input_path, ".fixed.dpg");
}

TRepairResult RepairDPG(const std::string& input_path, const std::string& output_path,
                        const TRepairOptions& options, const TStepProc& step,
                        const TProgressProc& progress) {
  // Before anything opens them: a FIFO's open or read waits for a writer.
  RefuseNonRegularFile(input_path);
  if (options.thumbnail_path) RefuseNonRegularFile(*options.thumbnail_path);
  return TRepair(input_path, options, step, progress).Run(output_path);
}

}  // namespace dpg::selvik
