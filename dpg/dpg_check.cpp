/*
 * Compares a DPG file's header with what the file holds and gathers the differences as findings.
 * CheckDPGFile and CheckDPGStream hand a stream to TChecker, whose Run reads the header and stops
 * early if it is short or of an unknown version. CheckLayout then places the blocks and sets the
 * flags that decide which contents are looked at. The video's sequence headers are matched with
 * the GOP list in one pass over both. An Exception on the way becomes a "cannot-read" finding, and
 * the findings made before it are kept.
 */
#include "dpg_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "errors.h"
#include "file_stream.h"
#include "foreign_audio.h"
#include "mpeg.h"
#include "piece_reader.h"
#include "stream_scan.h"

namespace dpg {
namespace {

constexpr std::uint64_t kShiftSearch = 16;    // how far a misplaced block start is looked for
// A frame has 144 * 384000 / 32000 = 1728 bytes, and padding adds one.
constexpr std::uint32_t kLongestAudioFrame = 1729;  // Layer II, 384 kbit/s at 32 kHz, padded
// A share of the stream's rate, not a number of frames: at 25 frames per second the header may be
// 0.25 off.
constexpr double kFrameRateTolerance = 0.01;  // players run by the header's rate

std::string Bytes(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Six significant digits without trailing zeros: 24.0 gives "24" and 23.976 stays as it is.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string ScreenSize() { return std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight); }

std::string Plural(std::uint64_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

struct TBlock {
  const char* name;          // "audio block", for messages
  const char* id;            // "audio", for identifiers
  std::optional<std::size_t> size_field;  // where its size lies in the header
  std::uint64_t start;       // offsets read as unsigned 32-bit positions
  std::int32_t size;
  bool present = true;       // the version has it
  bool usable = false;       // inside the file and after the header
  bool readable = false;     // has bytes in the file after the header, maybe cut short
  std::uint64_t readable_end = 0;  // its end, or the file's when it runs past

  // Meant for sizes of 0 and above. A negative size would wrap to a huge number, so the code tests
  // size or readable before it calls this.
  std::uint64_t End() const { return start + static_cast<std::uint64_t>(size); }
};

// Findings of which a file may hold any number: the first few are listed,
// the rest only counted, and their messages never made.
struct TCountedKind {
  const char* id;
  TSeverity severity;
  std::uint64_t total = 0;
};

// Runs the checks once over one stream. It refers to the caller's options and result, which must
// outlive it, and its counters are not reset, so a second check needs a new object.
class TChecker {
 public:
  TChecker(const TCheckOptions& options, TCheckResult& result) : options_(options), result_(result) {}

  void Run(TFileStream& stream) {
    // The caller's stream may stand anywhere, and the header is at the start.
    stream.Seek(0, TSeekOrigin::soBeginning);
    try {
      result_.version = ReadHeader(stream, result_.header, result_.file_size, /*accepted_only=*/false);
    } catch (const EReadError& e) {
      // Running out of bytes is a fact about the file and becomes a finding here. Other read
      // errors go on to the callers, which report them as "cannot-read".
      if (e.Code() != make_error_code(TFileErrc::EndOfFile)) throw;
      Add(TSeverity::Error, "short-header", result_.file_size,
          "The file ends after " + Bytes(result_.file_size) + ", inside its header.");
      return;
    }
    if (!NameVersion(stream)) return;
    // Set only once the version is known, so a header_id of 0 tells users of the result that the
    // header fields mean nothing.
    result_.header_id = result_.version->magic;
    CheckHeaderFields();
    CheckLayout();
    // These conditions ask for readable, not usable: the contents of a block that is cut short or
    // starts inside the header are still worth describing.
    if (thumbnail().readable) CheckThumbnail(stream);
    if (audio().readable) CheckAudio(stream);
    // A negative size has its finding from CheckLayout, and an empty list holds whole entries
    // trivially.
    if (result_.version->has_gop_list && gop_list().size > 0) CheckGOPListSize();
    if (video().readable) CheckVideo(stream);
    // Comes last because the counts are final only after the video has been compared with the GOP
    // list.
    ListCounts();
  }

 private:
  // In the order of the file, where their starts tie.
  TBlock& thumbnail() { return blocks_[0]; }
  // The indexes follow the order in which CheckLayout fills blocks_. The vector is empty before
  // that, so these functions may be used only afterwards.
  TBlock& audio() { return blocks_[1]; }
  TBlock& video() { return blocks_[2]; }
  TBlock& gop_list() { return blocks_[3]; }

  void Add(TSeverity severity, const std::string& id, std::optional<std::uint64_t> offset,
           const std::string& message) {
    result_.findings.push_back({severity, id, offset, message});
  }

  // Adds the first few findings of a kind; the rest are only counted.
  template <class TMessage>
  void AddCounted(TCountedKind& kind, std::uint64_t offset, TMessage&& message) {
    // The message comes as a callable, so a file with a million faults costs a million increments
    // but only a few strings. total also counts the listed ones, which lets ListCounts give both
    // numbers.
    if (++kind.total <= kListedPerKind) Add(kind.severity, kind.id, offset, message());
  }

  void ListCounts() {
    for (const TCountedKind& kind : counted_) {
      if (kind.total > kListedPerKind)
        Add(kind.severity, kind.id, std::nullopt,
            "And " + std::to_string(kind.total - kListedPerKind) + " more like it (" +
                std::to_string(kind.total) + " in all).");
    }
  }

  // Names the header's version; false when it is no version that is read.
  bool NameVersion(TFileStream& stream) {
    if (const TDPGVersion* version = result_.version) {
      std::string message = std::string("A ") + version->name + " header of " +
                            Bytes(version->header_length);
      if (version->thumbnail_length != 0)
        message += ", then a thumbnail of " + Bytes(version->thumbnail_length);
      Add(TSeverity::Info, "version", std::nullopt, message + ".");
      if (!version->accepted)
        Add(TSeverity::Info, "later-version", 0,
            std::string(version->name) +
                " is a later version: korvan and the header report do not accept it.");
      return true;
    }
    // The magic is read once more, for its bytes to appear in the message.
    std::uint8_t magic[kMagicLength] = {};
    stream.Seek(0, TSeekOrigin::soBeginning);
    stream.ReadBuffer(magic, sizeof magic);
    Add(TSeverity::Error, "not-dpg", 0,
        "The file does not start with the magic of a DPG version (it starts with " +
            HexBytes(magic, sizeof magic) + "), so it is no DPG file.");
    return false;
  }

  void CheckHeaderFields() {
    const TDPGHeader& h = result_.header;
    if (h.TotalFrame <= 0)
      Add(TSeverity::Error, "frame-count", kFrameCountField,
          "The frame count is " + std::to_string(h.TotalFrame) + "; a video needs at least one frame.");
    if (h.FramePerSec <= 0)
      Add(TSeverity::Error, "frame-rate", kFrameRateField,
          "The frame rate is " + Number(h.FramePerSec) +
              " frames per second; a player can't play at a rate that is not above 0.");
    // Applies to MPEG audio alone, which a channel count of 0 marks; other codecs may have other
    // rates.
    if (h.SoundChannels == 0 && !mpeg::IsMpegAudioSampleRate(h.SoundRate))
      Add(TSeverity::Warning, "sound-rate", kSoundRateField,
          "The sound rate, " + std::to_string(h.SoundRate) + " Hz, is no rate of MPEG audio.");
  }

  void CheckLayout() {
    const TDPGHeader& h = result_.header;
    const TDPGVersion& version = *result_.version;
    const std::uint64_t header_end = version.header_length;
    // The thumbnail has no fields in the header: it follows right after it with a length set by
    // the version, hence no size field to point at. The other three come from the header as they
    // are, faults included.
    blocks_ = {TBlock{"thumbnail", "thumbnail", std::nullopt, header_end,
                      static_cast<std::int32_t>(version.thumbnail_length)},
               TBlock{"audio block", "audio", kAudioSizeField, BlockStart(h.AudioDataStart), h.AudioDataSize},
               TBlock{"video block", "video", kMovieSizeField, BlockStart(h.MovieDataStart), h.MovieDataSize},
               TBlock{"GOP list", "gop-list", kGOPListSizeField, BlockStart(h.GOPListDataStart),
                      h.GOPListDataSize}};
    gop_list().present = version.has_gop_list;
    thumbnail().present = version.thumbnail_length != 0;
    const std::uint64_t file_size = result_.file_size;
    for (TBlock& b : blocks_) {
      // A block that the version lacks keeps usable and readable false, so the later checks pass
      // it by.
      if (!b.present) continue;
      // A stream whose start lies inside the header is looked for all the
      // same: it may start right after the header, as when an encoder
      // counted the header 4 bytes short.
      const bool stream = &b == &audio() || &b == &video();
      // With a 36-byte header, an audio block at byte 32 of 100 bytes ends at 132 and is readable,
      // though it gets a "block-in-header" finding below. A GOP list at byte 32 is not.
      b.readable = b.size > 0 && b.start < file_size && (stream ? b.End() > header_end : b.start >= header_end);
      // Without a positive size the readable range is empty, from start to start.
      b.readable_end = b.size > 0 ? std::min(b.End(), file_size) : b.start;
      // A block gets at most one finding from this chain, and the first that fits wins: one that
      // starts in the header and also runs past the end of the file is reported for its start.
      if (b.size < 0) {
        Add(TSeverity::Error, std::string(b.id) + "-size", b.size_field,
            "The " + std::string(b.name) + "'s size is negative (" + std::to_string(b.size) + ").");
      } else if (b.size == 0 && stream) {
        Add(TSeverity::Error, std::string(b.id) + "-empty", b.size_field,
            "The " + std::string(b.name) + " is empty: a player has nothing to play.");
      } else if (b.size > 0 && b.start < header_end) {
        Add(TSeverity::Error, "block-in-header", b.start,
            "The " + std::string(b.name) + " starts at byte " + std::to_string(b.start) +
                ", inside the " + Bytes(header_end) + " header.");
      } else if (b.size > 0 && b.End() > file_size) {
        // Counts only bytes that belong to the block. In a file of 1000 bytes, a block from 1200
        // to 1300 runs 100 bytes past the end, not 300.
        Add(TSeverity::Error, "block-past-end", b.start,
            "The " + std::string(b.name) + " (bytes " + std::to_string(b.start) + " to " +
                std::to_string(b.End()) + ") runs " + Bytes(b.End() - std::max(b.start, file_size)) +
                " past the end of the file, which has " + Bytes(file_size) + ".");
      } else {
        // An empty GOP list gets here too, wherever it starts, and GOPListMatchable relies on
        // that.
        b.usable = true;
      }
    }
    CheckCoverage(header_end);
    // From 2^31 bytes on, a signed 32-bit number can't hold the length: 2.5 GiB shows as
    // -1610612736.
    if (file_size >= (std::uint64_t{1} << 31))
      Add(TSeverity::Info, "size-wrap", std::nullopt,
          "The file has " + Bytes(file_size) + "; the report's 32-bit file size shows " +
              std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(file_size))) +
              (file_size >= (std::uint64_t{1} << 32) ? ", the size less whole multiples of 4 GiB."
                                                      : ", a negative number past 2 GiB."));
  }

  // Overlaps, and the file's bytes that no block covers.  Only bytes that
  // exist count: a block that runs past the end covers the file up to it,
  // and one that starts past the end covers nothing.
  void CheckCoverage(std::uint64_t header_end) {
    const std::uint64_t file_size = result_.file_size;
    // The pointers lead into blocks_, which must not be refilled while they are in use.
    std::vector<const TBlock*> placed;
    for (const TBlock& b : blocks_)
      if (b.present && b.size > 0) placed.push_back(&b);
    std::stable_sort(placed.begin(), placed.end(),
                     [](const TBlock* a, const TBlock* b) { return a->start < b->start; });
    // The header counts as covered from the outset, so its bytes are not taken for a gap.
    std::uint64_t covered_to = std::min(header_end, file_size);
    const TBlock* last = nullptr;
    for (const TBlock* b : placed) {
      // A block that overlaps gets no gap finding, since nothing lies free before it.
      if (last != nullptr && b->start < last->End())
        Add(TSeverity::Error, "blocks-overlap", b->start,
            "The " + std::string(b->name) + " starts at byte " + std::to_string(b->start) +
                ", inside the " + last->name + ", which ends at byte " + std::to_string(last->End()) + ".");
      else if (b->start > covered_to && b->start <= file_size)
        Add(TSeverity::Info, "gap", covered_to,
            Bytes(b->start - covered_to) + " before the " + b->name + " belong to no block.");
      if (b->start <= file_size) covered_to = std::max(covered_to, std::min(b->End(), file_size));
      // Keeps the block that reaches furthest, not the one seen last. With blocks at 100 to 1000,
      // 200 to 300 and 500 to 1500, the third is compared with the first; against the second it
      // would seem to overlap nothing.
      if (last == nullptr || b->End() > last->End()) last = b;
    }
    if (file_size > covered_to)
      Add(TSeverity::Info, "trailing-bytes", covered_to,
          Bytes(file_size - covered_to) + " at the end of the file belong to no block.");
  }

  void CheckThumbnail(TFileStream& stream) {
    TPieceReader reader(stream, thumbnail().start, thumbnail().readable_end);
    const std::uint8_t* magic = reader.At(thumbnail().start, kMagicLength);
    // If the reader gives no bytes there is nothing to compare, and no finding is added here.
    if (magic == nullptr || std::equal(magic, magic + kMagicLength, kThumbnailMagic)) return;
    Add(TSeverity::Error, "thumbnail-magic", thumbnail().start,
        "The thumbnail at byte " + std::to_string(thumbnail().start) + " does not start with " +
            kThumbnailMagic + " (it starts with " + HexBytes(magic, kMagicLength) + ").");
  }

  // The position nearest to start, at most kShiftSearch bytes off and not
  // below lowest, that accepted takes; start itself first.  (A stream may
  // start where the header says its fields are: a converter that wrote a
  // header short of a field put the stream there.)
  template <class TAccepted>
  static std::optional<std::uint64_t> FindNear(std::uint64_t start, std::uint64_t lowest,
                                               TAccepted accepted) {
    if (accepted(start)) return start;
    // Goes outwards by one byte at a time, so the nearest match wins; at equal distance the later
    // position is tried before the earlier one.
    for (std::uint64_t d = 1; d <= kShiftSearch; ++d) {
      if (accepted(start + d)) return start + d;
      // The comparison avoids a subtraction that could wrap: with start 5, lowest 0 and d 6, it
      // fails before 5 - 6 is computed.
      if (start >= lowest + d && accepted(start - d)) return start - d;
    }
    return std::nullopt;
  }

  // A block whose contents (what) begin at found instead of its start.
  void AddShifted(const std::string& block, const std::string& what, std::uint64_t start,
                  std::uint64_t found) {
    // The positions are unsigned, so the smaller is taken from the larger and the direction kept
    // apart. A frame found at 104 for a start of 100 lies 4 bytes later, which makes the header's
    // start 4 bytes too early.
    const bool later = found > start;
    const std::uint64_t distance = later ? found - start : start - found;
    Add(TSeverity::Error, block + "-shifted", found,
        "The " + block + " block does not start with " + what + ", but one starts " +
            Bytes(distance) + (later ? " later" : " earlier") + ", at byte " +
            std::to_string(found) + ": the header's " + block + " start is " + Bytes(distance) +
            (later ? " too early." : " too late."));
  }

  // A Layer II frame at position whose successors follow it, as far as the
  // block and the reader go: a frame header is found by chance, a chain of
  // them is not.
  std::optional<mpeg::TAudioFrame> ConfirmedFrame(TPieceReader& reader, std::uint64_t position,
                                                  std::uint64_t block_end) {
    const std::uint8_t* bytes = reader.At(position, 4);
    if (bytes == nullptr) return std::nullopt;
    auto first = mpeg::ParseLayer2Frame(bytes);
    if (!first) return std::nullopt;
    std::uint64_t next = position + first->length;
    // Asks for two more frame headers, but only where their 4 bytes fit before block_end. A block
    // of a single frame is thus accepted on its own header.
    for (int followers = 0; followers < 2 && next + 4 <= block_end; ++followers) {
      const std::uint8_t* more = reader.At(next, 4);
      auto frame = more != nullptr ? mpeg::ParseLayer2Frame(more) : std::nullopt;
      if (!frame) return std::nullopt;
      next += frame->length;
    }
    return first;
  }

  // A non-zero channel count marks audio of another codec.
  void DescribeOtherAudio(TFileStream& stream) {
    const TBlock& block = audio();
    TPieceReader reader(stream, block.start, block.readable_end);
    // The probe stays inside the block, so bytes of a neighbouring block are not taken for audio
    // data.
    const auto probe = static_cast<std::size_t>(
        std::min<std::uint64_t>(kForeignAudioProbe, block.readable_end - block.start));
    const std::uint8_t* bytes = reader.At(block.start, probe);
    const std::size_t shown = std::min<std::size_t>(8, probe);
    Add(TSeverity::Info, "audio-not-mpeg", block.start,
        "The header gives " + std::to_string(result_.header.SoundChannels) +
            " sound channels, so the audio block is no MPEG audio; it starts with " +
            (bytes == nullptr ? std::string("nothing readable") : HexBytes(bytes, shown)) + ".");
    const auto other = bytes != nullptr ? DescribeForeignAudio(bytes, probe) : std::nullopt;
    // A codec that is not recognised leaves it at the first finding, which shows the starting
    // bytes.
    if (!other) return;
    std::string message = other->container == "WAVE" ? "A WAVE file of " + other->codec + " audio"
                                                      : other->container + " " + other->codec + " audio";
    // A rate of 0 stands for one that is not known; the channels are then left out as well.
    if (other->sample_rate != 0)
      message += ", " + std::to_string(other->sample_rate) + " Hz, " + Plural(other->channels, "channel");
    Add(TSeverity::Info, "audio-format", block.start, message + ".");
  }

  void CheckAudio(TFileStream& stream) {
    const TBlock& block = audio();
    // Without MPEG audio there are no Layer II frames to look for, and the rate comparison below
    // would mean nothing.
    if (result_.header.SoundChannels != 0) return DescribeOtherAudio(stream);
    // A small window around the start, for a start that is a few bytes off.
    const std::uint64_t window_start = block.start >= kShiftSearch ? block.start - kShiftSearch : 0;
    // Reaches 16 + 3 * 1729 + 4 = 5207 bytes past the start. ConfirmedFrame needs less, even from
    // the furthest position tried: two of the longest frames and the 4-byte header after them.
    const std::uint64_t window_end =
        std::min(result_.file_size, block.start + kShiftSearch + 3 * kLongestAudioFrame + 4);
    TPieceReader window(stream, window_start, window_end);
    std::optional<mpeg::TAudioFrame> frame;
    // Each try overwrites frame. FindNear stops at the first position accepted, so on success
    // frame belongs to the position in found.
    auto found = FindNear(block.start, window_start, [&](std::uint64_t position) {
      // At the start the block's end bounds the chain; off it, the file's.
      frame = ConfirmedFrame(window, position,
                             position == block.start ? block.End() : result_.file_size);
      return frame.has_value();
    });
    if (!found) {
      const std::uint8_t* bytes = window.At(block.start, 4);
      Add(TSeverity::Error, "audio-no-frame", block.start,
          "The audio block does not start with an MPEG audio Layer II frame" +
              (bytes != nullptr ? " (it starts with " + HexBytes(bytes, 4) + ")." : std::string(".")));
      return;
    }
    const std::uint64_t first = *found;
    if (first != block.start) AddShifted("audio", "an MPEG audio frame", block.start, first);
    const char* version = frame->mpeg_version == 1 ? "MPEG-1" : "MPEG-2";
    Add(TSeverity::Info, "audio-format", first,
        std::string(version) + " Audio Layer II, " + std::to_string(frame->sample_rate) + " Hz, " +
            std::to_string(frame->bitrate) + " kbit/s.");
    if (frame->sample_rate != result_.header.SoundRate)
      Add(TSeverity::Warning, "audio-rate-mismatch", first,
          "The audio frames are sampled at " + std::to_string(frame->sample_rate) +
              " Hz, the header says " + std::to_string(result_.header.SoundRate) + " Hz.");
    // A frame found up to 16 bytes later may lie past the end of a tiny block. With a block from
    // 100 to 105 and a frame at 110, the end becomes 110, so the range does not run backwards.
    WalkAudio(stream, first, std::max(first, block.End()));
  }

  void WalkAudio(TFileStream& stream, std::uint64_t first, std::uint64_t end) {
    const auto chain = WalkAudioFrames(stream, first, end);
    if (!chain) return;
    if (chain->mode_forbidden) AddForbiddenMode(*chain->mode_forbidden, chain->forbidden_frame);
    // Tested first, because the other two messages speak of frames that came before the fault.
    if (chain->frames == 0) {
      Add(TSeverity::Error, "audio-no-whole-frame", first,
          "The audio block holds no whole MPEG audio frame: its first frame runs " +
              Bytes((chain->cut ? chain->cut_end : first) - end) + " past the block's end.");
    } else if (chain->broken) {
      Add(TSeverity::Warning, "audio-chain-broken", *chain->broken,
          "The chain of audio frames breaks at byte " + std::to_string(*chain->broken) + " after " +
              std::to_string(chain->frames) + " frames: no frame header follows where the last one ends, " +
              Bytes(end - *chain->broken) + " before the block's end.");
    } else if (chain->cut) {
      // cut_end is where the last frame would end: with 5000 against a block end of 4900, it runs
      // 100 bytes past.
      Add(TSeverity::Warning, "audio-last-frame-cut", end,
          "The last audio frame runs " + Bytes(chain->cut_end - end) + " past the end of the audio block.");
    }
  }

  // MPEG-1 Layer II ties some bitrates to the channel mode; decoders that
  // keep to it refuse the others.
  void AddForbiddenMode(std::uint64_t position, const mpeg::TAudioFrame& frame) {
    Add(TSeverity::Warning, "audio-bitrate-mode", position,
        "The audio frame at byte " + std::to_string(position) + " is " + std::to_string(frame.bitrate) +
            " kbit/s " + (frame.single_channel ? "in single-channel mode" : "with two channels") +
            ", which MPEG-1 Layer II does not allow: " +
            (frame.single_channel ? "one channel takes 32 to 192 kbit/s." : "two channels take 64 to 384 kbit/s."));
  }

  static std::string RateText(int frame_rate_code) {
    const double rate = mpeg::FrameRate(frame_rate_code);
    // A rate of 0 marks a code that has none, so there is no number to print.
    if (rate == 0) return "a code without a rate";
    char text[48];
    std::snprintf(text, sizeof text, "%.3f frames per second%s", rate,
                  mpeg::IsOfficialFrameRateCode(frame_rate_code) ? "" : ", an unofficial code");
    return text;
  }

  void CheckVideo(TFileStream& stream) {
    const TBlock& block = video();
    const std::uint64_t window_start = block.start >= kShiftSearch ? block.start - kShiftSearch : 0;
    // Unlike the audio window, this one stops at the block's readable end, so a sequence header
    // that lies behind the block is not taken for its start.
    const std::uint64_t window_end =
        std::min(block.readable_end, block.start + kShiftSearch + mpeg::kSequenceHeaderProbe);
    TPieceReader window(stream, window_start, window_end);
    std::optional<mpeg::TSequenceHeader> sequence;
    // As in CheckAudio, sequence keeps the result of the last try, which on success is the one at
    // found. The first 8 bytes hold the start code, picture size and rate.
    auto found = FindNear(block.start, window_start, [&](std::uint64_t position) {
      const std::uint8_t* bytes = window.At(position, 8);
      sequence = bytes != nullptr ? mpeg::ParseSequenceHeader(bytes) : std::nullopt;
      return sequence.has_value();
    });
    if (!found)
      return NoSequenceHeader(window, window_end);
    if (*found != block.start) AddShifted("video", "a sequence header", block.start, *found);
    DescribeVideo(*sequence, *found);
    // Counted from the position found, not from the block's start, so that a shifted stream is
    // probed correctly for the extension.
    const auto probe = static_cast<std::size_t>(std::min<std::uint64_t>(mpeg::kSequenceHeaderProbe, window_end - *found));
    if (const std::uint8_t* bytes = window.At(*found, probe); bytes != nullptr && mpeg::IsMpeg2Video(bytes, probe))
      Add(TSeverity::Error, "video-mpeg2", *found,
          "The video is MPEG-2 (a sequence extension follows its sequence header); players of "
          "DPG files decode MPEG-1 video only.");
    // An index that the caller already has takes the place of the scan. With neither option set,
    // the picture count and the entries of the GOP list stay unchecked.
    if (options_.known_video)
      CompareKnownVideo(stream, *options_.known_video);
    else if (options_.scan_video)
      ScanVideo(stream);
  }

  // The video block starts with no sequence header: is it cut short, or
  // no MPEG-1 video at all?
  void NoSequenceHeader(TPieceReader& window, std::uint64_t window_end) {
    const TBlock& block = video();
    const std::uint64_t length = window_end > block.start ? window_end - block.start : 0;
    const std::uint8_t* bytes = length >= 4 ? window.At(block.start, 4) : nullptr;
    // With 4 to 7 bytes the start code is there but the fields after it are not, so
    // ParseSequenceHeader had too little to go on. That is a cut block, not a foreign format.
    if (bytes != nullptr && length < 8 && std::equal(bytes, bytes + 4, mpeg::kSequenceHeaderStart))
      Add(TSeverity::Error, "video-no-sequence-header", block.start,
          "The video block starts with a sequence header's start code (00 00 01 B3), but ends " +
              Bytes(length) + " in, before the header's picture size and rate.");
    else
      Add(TSeverity::Error, "video-no-sequence-header", block.start,
          "The video block does not start with an MPEG-1 sequence header (00 00 01 B3).");
  }

  void DescribeVideo(const mpeg::TSequenceHeader& sequence, std::uint64_t first) {
    std::string message = "The pictures are " + std::to_string(sequence.width) + "x" +
                          std::to_string(sequence.height) + ", at frame-rate code " +
                          std::to_string(sequence.frame_rate_code) + " (" +
                          RateText(sequence.frame_rate_code) + ")";
    if (sequence.width != kScreenWidth || sequence.height != kScreenHeight)
      message += "; the players' screen is " + ScreenSize();
    Add(TSeverity::Info, "video-format", first, message + ".");
    // Only pictures that are wider or higher earn a warning; smaller ones are merely noted in the
    // message above.
    if (sequence.width > kScreenWidth || sequence.height > kScreenHeight)
      Add(TSeverity::Warning, "video-size", first,
          "The pictures, " + std::to_string(sequence.width) + "x" + std::to_string(sequence.height) +
              ", are larger than the players' screen, " + ScreenSize() + ": players show a part or nothing.");
    // Converters often leave the stream's code wrong; players go by the header.
    const double stream_rate = mpeg::FrameRate(sequence.frame_rate_code);
    const double header_rate = result_.header.FramePerSec;
    // Both rates must be above 0: the stream's code may have none, and CheckHeaderFields reports a
    // bad header rate. For a stream at 25, a header rate of 24.8 passes and 24 is noted.
    if (stream_rate > 0 && header_rate > 0 &&
        std::fabs(header_rate - stream_rate) > kFrameRateTolerance * stream_rate)
      Add(TSeverity::Info, "frame-rate-mismatch", kFrameRateField,
          "The header's frame rate, " + Number(header_rate) +
              " frames per second, differs from the video stream's, " + Number(stream_rate) +
              "; players go by the header's.");
  }

  void ScanVideo(TFileStream& stream) {
    const TBlock& block = video();
    // Stays empty when there is no list to compare; the pictures are counted all the same. It is
    // declared before index, whose callback refers to it.
    std::optional<TGOPListMatcher> matcher;
    if (GOPListMatchable()) matcher.emplace(*this, stream, gop_list());
    // Sequence headers go to the matcher as they are met and are not stored, so memory use does
    // not grow with the length of the video.
    TVideoIndexer index(/*keep_gop_list=*/false, [&](std::uint64_t offset, std::uint64_t pictures) {
      if (matcher) matcher->SequenceHeader(offset, pictures);
    });
    TPieceReader reader(stream, block.start, block.readable_end);
    reader.ForEachPiece([&](const std::uint8_t* data, std::size_t size) { index.Feed(data, size); });
    // Must come after the last piece, since only then is it certain that the entries left over
    // match nothing.
    if (matcher) matcher->Finish();
    ComparePictureCount(index.pictures());
  }

  // The video as the caller read it, in place of a scan: its size, and the
  // GOP list against its index.
  void CompareKnownVideo(TFileStream& stream, const TKnownVideo& known) {
    const TBlock& block = video();
    // The size is raised to 0 before the cast, which would turn a negative one into a huge number.
    if (known.size != static_cast<std::uint64_t>(std::max(block.size, 0)))
      Add(TSeverity::Error, "video-not-as-written", block.start,
          "The video block has " + Bytes(static_cast<std::uint64_t>(std::max(block.size, 0))) +
              "; the video written has " + Bytes(known.size) + ".");
    if (GOPListMatchable()) {
      TGOPListMatcher matcher(*this, stream, gop_list());
      // The entries of the caller's index play the part of the sequence headers: offset is the
      // place in the video block, frame the number of pictures before it. They have to be in
      // ascending order, as a scan would give them.
      for (const TGOPEntry& entry : known.index->gop_list())
        matcher.SequenceHeader(static_cast<std::uint64_t>(entry.offset), static_cast<std::uint64_t>(entry.frame));
      matcher.Finish();
    }
    ComparePictureCount(known.index->pictures());
  }

  void ComparePictureCount(std::uint64_t pictures) {
    const TBlock& block = video();
    // A negative frame count is compared as 0, but the message shows it as the header has it.
    const auto frames = static_cast<std::uint64_t>(std::max(result_.header.TotalFrame, 0));
    if (pictures == 0)
      Add(TSeverity::Error, "video-no-picture", block.start,
          "The video block holds no picture (no picture start code, 00 00 01 00).");
    else if (pictures != frames)
      Add(TSeverity::Warning, "frame-count-mismatch", block.start,
          "The video block holds " + std::to_string(pictures) + " pictures; the header says " +
              std::to_string(result_.header.TotalFrame) + " frames.");
  }

  // A GOP list that can be compared with the video: one the version has,
  // inside the file (an empty one too: the video's groups then lack entries).
  bool GOPListMatchable() {
    const TBlock& list = gop_list();
    // readable alone lets in a list that the end of the file cuts short, usable alone an empty
    // one.
    return list.present && (list.readable || list.usable);
  }

  void CheckGOPListSize() {
    const TBlock& list = gop_list();
    // TGOPListMatcher rounds down: 20 bytes make two entries, and this finding is what tells of
    // the 4 left over.
    if (list.size % static_cast<std::int32_t>(kGOPEntryLength) != 0)
      Add(TSeverity::Error, "gop-list-size", list.start,
          "The GOP list's size, " + Bytes(static_cast<std::uint64_t>(list.size)) +
              ", is no multiple of 8 (a frame number and an offset per entry).");
  }

  // Compares the GOP list with the video's sequence headers as the video
  // streams past: both are in order, so nothing is kept but the place in
  // the list.
  class TGOPListMatcher {
   public:
    TGOPListMatcher(TChecker& checker, TFileStream& stream, const TBlock& list)
        : checker_(checker),
          list_(list),
          reader_(stream, list.start, list.readable_end),
          entries_(list.size > 0 ? static_cast<std::uint64_t>(list.size) / kGOPEntryLength : 0) {}

    // A sequence header at offset in the video block, after pictures_before
    // pictures.  Entries are matched by their offsets alone; a wrong frame
    // number is a fault of its own.
    void SequenceHeader(std::uint64_t offset, std::uint64_t pictures_before) {
      // Example: the list has offsets 0, 500 and 900, the video sequence headers at 0, 400 and
      // 500. The first entry matches 0. For 400 the entry at 500 lies ahead and the one after it
      // is no smaller, so the loop breaks and 400 is reported as missing. The entry at 500 is
      // still current and matches the next header.
      while (const auto entry = Entry(index_)) {
        // Placeable has already moved index_ past an entry that it refuses, so the loop goes on
        // with the next one.
        if (!Placeable(*entry)) continue;
        const auto at = static_cast<std::uint64_t>(entry->offset);
        // Sequence headers arrive in ascending order, so none still to come can match an entry
        // that lies before this one.
        if (at < offset) {
          PointsAtNothing(*entry);
          continue;
        }
        if (at == offset) {
          // The sign is tested first, because the cast would turn a negative frame into a large
          // valid-looking number.
          if (entry->frame < 0 || static_cast<std::uint64_t>(entry->frame) != pictures_before)
            checker_.AddCounted(checker_.gop_frame_, At(), [&] {
              return Describe(*entry) + " gives frame " + std::to_string(entry->frame) + ", but " +
                     std::to_string(pictures_before) + " pictures come before its sequence header.";
            });
          Accept(*entry);
          return;
        }
        // Past this sequence header: one entry out of place must not hide
        // the ones after it.
        const auto next = Entry(index_ + 1);
        // Tells a missing entry from a misplaced one. After a match at 100, with entries at 900
        // and 300 and a header at 300, the next entry lies between 100 and 900, so 900 is reported
        // as out of order and skipped, and 300 then matches.
        if (!next || next->offset <= last_.offset || next->offset >= entry->offset) break;
        checker_.AddCounted(checker_.gop_order_, At(), [&] {
          return Describe(*entry) + " is out of order: the next entry's offset, " +
                 std::to_string(next->offset) + ", is smaller.";
        });
        // last_ stays as it was; if it took over the skipped entry's offset, the smaller ones that
        // follow would be refused.
        ++index_;
      }
      // The finding points at a position in the file, hence the added block start, while the
      // message counts from the start of the video block.
      checker_.AddCounted(checker_.gop_missing_, checker_.video().start + offset, [&] {
        return "The sequence header at byte " + std::to_string(offset) +
               " of the video block (before picture " + std::to_string(pictures_before) +
               ") has no entry in the GOP list.";
      });
    }

    // The entries after the video's last sequence header point at nothing.
    void Finish() {
      // Ends because each round moves index_ on: in Placeable when it refuses the entry, otherwise
      // in PointsAtNothing.
      while (const auto entry = Entry(index_))
        if (Placeable(*entry)) PointsAtNothing(*entry);
    }

   private:
    // The file position of the current entry: for a list at byte 1000 and index 3, 1000 + 8 * 3 =
    // 1024.
    std::uint64_t At() const { return list_.start + kGOPEntryLength * index_; }

    std::optional<TGOPEntry> Entry(std::uint64_t index) {
      if (index >= entries_) return std::nullopt;
      const std::uint8_t* bytes = reader_.At(list_.start + kGOPEntryLength * index, kGOPEntryLength);
      // An entry that the reader can't supply looks like the end of the list, so the loops stop
      // there.
      return bytes != nullptr ? std::optional(DecodeGOPEntry(bytes)) : std::nullopt;
    }

    std::string Describe(const TGOPEntry& entry) const {
      return "Entry " + std::to_string(index_) + " (frame " + std::to_string(entry.frame) +
             ", offset " + std::to_string(entry.offset) + ")";
    }

    // True when the entry can be matched: its offset is no negative number
    // and lies past the last matched one's.  Otherwise it is reported and
    // passed over.
    bool Placeable(const TGOPEntry& entry) {
      if (entry.offset < 0) {
        PointsAtNothing(entry);
        return false;
      }
      // An equal offset is refused as well, so a duplicate entry is reported as out of order.
      if (entry.offset > last_.offset) return true;
      checker_.AddCounted(checker_.gop_order_, At(), [&] {
        return Describe(entry) + " does not come after entry " + std::to_string(last_index_) +
               " (offset " + std::to_string(last_.offset) + ").";
      });
      ++index_;
      return false;
    }

    void PointsAtNothing(const TGOPEntry& entry) {
      // Reported before index_ moves, because At and Describe both read it.
      checker_.AddCounted(checker_.gop_offset_, At(), [&] {
        return Describe(entry) + " points at no sequence header in the video block.";
      });
      // A wrong but non-negative offset still becomes the mark that later entries must exceed. A
      // negative one must not: it would lower the mark, and entries already passed over could
      // count as in order again.
      if (entry.offset >= 0) Accept(entry);
      else ++index_;
    }

    void Accept(const TGOPEntry& entry) {
      last_ = entry;
      // The increment comes after the copy, so last_index_ names the accepted entry and index_ the
      // one after it.
      last_index_ = index_++;
    }

    TChecker& checker_;
    const TBlock& list_;
    TPieceReader reader_;
    std::uint64_t entries_;
    std::uint64_t index_ = 0;
    // Starting at -1 lets a first entry with offset 0 pass the test for a larger offset.
    TGOPEntry last_{-1, -1};  // the last entry passed in order
    std::uint64_t last_index_ = 0;
  };

  const TCheckOptions& options_;
  TCheckResult& result_;
  std::vector<TBlock> blocks_;
  // In the order their counts are listed.
  TCountedKind gop_frame_{"gop-frame", TSeverity::Error};
  TCountedKind gop_missing_{"gop-missing", TSeverity::Error};
  TCountedKind gop_offset_{"gop-offset", TSeverity::Error};
  TCountedKind gop_order_{"gop-order", TSeverity::Error};
  // These refer to the members of this very object, so a copied checker would count in its own
  // kinds but list those of the original.
  const std::reference_wrapper<TCountedKind> counted_[4] = {gop_frame_, gop_missing_, gop_offset_,
                                                            gop_order_};
};

}  // namespace

const char* SeverityName(TSeverity severity) {
  // Without a default case, compilers can warn when a new severity is not handled here.
  switch (severity) {
    case TSeverity::Error: return "error";
    case TSeverity::Warning: return "warning";
    case TSeverity::Info: return "info";
  }
  // Reached only by a value outside the enumeration, which is then treated as the gravest kind.
  return "error";
}

// Warnings and notes do not count, and an empty list of findings gives false.
bool TCheckResult::HasErrors() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const TFinding& f) { return f.severity == TSeverity::Error; });
}

TCheckResult CheckDPGFile(const std::string& path, const TCheckOptions& options) {
  TCheckResult result;
  try {
    // Opened inside the try, so a file that can't be opened also ends as a finding and not as an
    // exception.
    TFileStream stream(path, fmOpenRead | fmShareDenyNone);
    TChecker(options, result).Run(stream);
  } catch (const Exception& e) {
    result.findings.push_back({TSeverity::Error, "cannot-read", std::nullopt, e.Message()});
  }
  return result;
}

// Works on a stream that the caller has open. Its position is not put back, so the caller has to
// seek before it reads on.
TCheckResult CheckDPGStream(TFileStream& stream, const TCheckOptions& options) {
  TCheckResult result;
  try {
    TChecker(options, result).Run(stream);
  } catch (const Exception& e) {
    result.findings.push_back({TSeverity::Error, "cannot-read", std::nullopt, e.Message()});
  }
  return result;
}

}  // namespace dpg
