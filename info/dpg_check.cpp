/*
 * Compares what a DPG file's header claims with what its blocks hold, and collects the differences
 * as findings. CheckDPGFile gives a result to a TChecker, whose Run reads the header, settles the
 * version, works out where the blocks lie and then looks into the audio, the video and the GOP
 * list. The order matters: the layout step fills the block table that the later steps use, and the
 * video scan records the sequence headers that the GOP list is compared with. Blocks are read
 * through TPieceReader, so a large file is not loaded whole.
 */
#include "dpg_check.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "errors.h"
#include "file_stream.h"
#include "mpeg.h"

namespace dpg {
namespace {

constexpr std::size_t kPiece = 1 << 20;       // bytes read at a time
constexpr std::uint64_t kShiftSearch = 16;    // how far a misplaced block start is looked for
// 144 * 384000 / 32000 = 1728 bytes, and one byte of padding.
constexpr std::uint32_t kLongestAudioFrame = 1729;  // Layer II, 384 kbit/s at 32 kHz, padded
constexpr int kScreenWidth = 256, kScreenHeight = 192;
constexpr std::int32_t kMagicDPG3 = 0x33475044, kMagicDPG4 = 0x34475044;

// The magic and eight 32-bit fields make 36 bytes; DPG1 adds the pixel format (40), DPG2 also the
// start and size of the GOP list (48). An unknown id would get 48 too, so callers settle the
// version first.
std::size_t HeaderLength(std::int32_t id) {
  return id == kHeaderDPG0 ? 36 : id == kHeaderDPG1 ? 40 : 48;
}

std::string Bytes(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  // Room for a space, two digits and the terminating zero.
  char two[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += two;
  }
  return text;
}

// Reads [begin, end) of a file front to back, a piece at a time.
class TPieceReader {
 public:
  TPieceReader(TFileStream& stream, std::uint64_t begin, std::uint64_t end)
      : stream_(stream), end_(end), buffer_position_(begin) {}

  // The count bytes at position, or nullptr when they pass the end.
  // Reading forwards is cheapest; going back reads the buffer again.
  const std::uint8_t* At(std::uint64_t position, std::size_t count) {
    // The range's end is a hard limit, even where the file goes on behind it.
    if (position + count > end_) return nullptr;
    // The buffer serves a request that lies wholly inside it; one that sticks out on either side
    // reloads it from position on.
    if (position < buffer_position_ || position + count > buffer_position_ + buffer_size_) {
      // No more than the range holds: small blocks need no large buffer.
      const auto want = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max<std::size_t>(kPiece, count), end_ - position));
      // Growing may move the buffer, and a reload overwrites it, so a pointer from an earlier call
      // must not be used after the next one.
      if (buffer_.size() < want) buffer_.resize(want);
      stream_.Seek(static_cast<std::int64_t>(position), TSeekOrigin::soBeginning);
      buffer_position_ = position;
      buffer_size_ = stream_.Read(buffer_.data(), want);
      // The file can give less than was asked for. What did arrive stays buffered and can serve a
      // smaller request.
      if (buffer_size_ < count) return nullptr;
    }
    return buffer_.data() + (position - buffer_position_);
  }

  // Calls on_piece(data, size) for each piece of the range, in order.
  template <class TOnPiece>
  void ForEachPiece(TOnPiece&& on_piece) {
    // A range that begins behind its end gets size 0 here; without the test the unsigned
    // difference would wrap to a huge number.
    buffer_.resize(static_cast<std::size_t>(
        std::min<std::uint64_t>(kPiece, end_ > buffer_position_ ? end_ - buffer_position_ : 0)));
    stream_.Seek(static_cast<std::int64_t>(buffer_position_), TSeekOrigin::soBeginning);
    for (std::uint64_t position = buffer_position_; position < end_;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end_ - position));
      const std::size_t got = stream_.Read(buffer_.data(), want);
      // The file ended before the range did. Without this stop the position would stand still and
      // the loop would not end.
      if (got == 0) break;
      on_piece(buffer_.data(), got);
      position += got;
    }
    // The buffer now holds the last piece, while buffer_position_ still names the first. Marking
    // it empty makes a later At read again.
    buffer_size_ = 0;
  }

 private:
  TFileStream& stream_;
  std::uint64_t end_;
  std::uint64_t buffer_position_;
  std::size_t buffer_size_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// One block as the header describes it. The size keeps its sign so that a negative one can be
// reported, and the flags stay false until CheckLayout has judged the block.
struct TBlock {
  const char* name;          // "audio block", for messages
  const char* id;            // "audio", for identifiers
  std::uint64_t size_field;  // where its size lies in the header
  std::uint64_t start;       // offsets read as unsigned 32-bit positions
  std::int32_t size;
  bool usable = false;       // inside the file and after the header
  bool readable = false;     // has bytes in the file after the header, maybe cut short
  std::uint64_t readable_end = 0;  // its end, or the file's when it runs past

  // Meaningful for sizes of 0 and up: a size of -1 at start 100 would wrap round to 99.
  // CheckLayout therefore tests the sign before it relies on this.
  std::uint64_t End() const { return start + static_cast<std::uint64_t>(size); }
};

// A sequence header found in the video block, with the number of pictures
// before it.
struct TSequenceStart {
  std::uint64_t offset;  // inside the video block
  std::uint64_t pictures_before;
};

// One check of one file. It holds references to the path and the result, so both must outlive it,
// and its lists and counts grow as Run goes on, so an object serves for a single run.
class TChecker {
 public:
  TChecker(const std::string& path, TCheckResult& result) : path_(path), result_(result) {}

  void Run() {
    // The header reader opens the file for itself, without sharing; the
    // blocks are read after it, from a stream that lets others read.
    bool header_complete = true;
    // Required by ReadDPGHeader but not used further: it holds 32 bits, and the full size is taken
    // from the stream below.
    std::int32_t report_size = 0;
    try {
      result_.header_id = ReadDPGHeader(result_.header, path_, report_size);
    } catch (const EReadError&) {
      // The file ended inside the header, which becomes a finding of its own. Other exceptions
      // pass on to CheckDPGFile.
      header_complete = false;
    }
    TFileStream stream(path_, fmOpenRead | fmShareDenyWrite);
    result_.file_size = static_cast<std::uint64_t>(stream.Size());
    if (!header_complete) {
      Add(TSeverity::Error, "short-header", result_.file_size,
          "The file ends after " + Bytes(result_.file_size) + ", inside its header.");
      return;
    }
    // Without a known version neither the header length nor the fields mean anything, so the check
    // ends here.
    if (!NameVersion(stream)) return;
    CheckHeaderFields();
    CheckLayout();
    if (audio().readable) CheckAudio(stream);
    if (video().readable) CheckVideo(stream);
    // An empty GOP list is checked too: the video's groups then lack entries.
    if (result_.header_id == kHeaderDPG2 && (gop_list().readable || gop_list().usable))
      CheckGOPList(stream);
    // Comes last, because the totals are final only when the other checks are through.
    ListCounts();
  }

 private:
  // These three index the table that CheckLayout fills, so they must not be called before it.
  TBlock& audio() { return blocks_[0]; }
  TBlock& video() { return blocks_[1]; }
  TBlock& gop_list() { return blocks_[2]; }

  void Add(TSeverity severity, const std::string& id, std::optional<std::uint64_t> offset,
           const std::string& message) {
    result_.findings.push_back({severity, id, offset, message});
  }

  // Adds the first few findings of a kind; the rest are only counted.
  void AddCounted(TSeverity severity, const std::string& id, std::uint64_t offset,
                  const std::string& message) {
    // The first finding of a kind creates its entry with a total of 0.
    auto& count = counts_[id];
    if (++count.total <= kListedPerKind) Add(severity, id, offset, message);
    count.severity = severity;
  }

  void ListCounts() {
    for (const auto& [id, count] : counts_) {
      // A kind that just reaches the limit has been listed in full and gets no closing line. The
      // map is sorted, so the closing lines come in the order of their ids.
      if (count.total > kListedPerKind)
        Add(count.severity, id, std::nullopt,
            "And " + std::to_string(count.total - kListedPerKind) + " more like it (" +
                std::to_string(count.total) + " in all).");
    }
  }

  // Names the header's version; false when it is no version that is read.
  bool NameVersion(TFileStream& stream) {
    if (result_.header_id != 0) {
      const std::int32_t id = result_.header_id;
      Add(TSeverity::Info, "version", std::nullopt,
          "A DPG" + std::to_string(id == kHeaderDPG0 ? 0 : id == kHeaderDPG1 ? 1 : 2) +
              " header of " + Bytes(HeaderLength(id)) + ".");
      return true;
    }
    // ReadDPGHeader returns 0 for an unknown magic without saying what it saw, so the four bytes
    // are read again to tell a later DPG version from some other file.
    std::uint8_t magic[4] = {};
    stream.Seek(0, TSeekOrigin::soBeginning);
    stream.Read(magic, sizeof magic);
    // The top byte is widened to unsigned first: as an int, a byte of 0x80 or more would be
    // shifted into the sign bit.
    const auto value = static_cast<std::int32_t>(magic[0] | magic[1] << 8 | magic[2] << 16 |
                                                 static_cast<std::uint32_t>(magic[3]) << 24);
    if (value == kMagicDPG3 || value == kMagicDPG4)
      Add(TSeverity::Error, "later-version", 0,
          std::string("The file is DPG") + static_cast<char>(magic[3]) +
              ", a later version whose header is not read.");
    else
      Add(TSeverity::Error, "not-dpg", 0,
          "The file does not start with DPG0, DPG1 or DPG2 (it starts with " + Hex(magic, 4) +
              "), so it is no DPG file.");
    return false;
  }

  // The offsets given with these findings, 4, 8 and 12, are the places of the fields in the
  // header. The checks don't depend on each other, so one header can get all three findings.
  void CheckHeaderFields() {
    const TDPGHeader& h = result_.header;
    if (h.TotalFrame <= 0)
      Add(TSeverity::Error, "frame-count", 4,
          "The frame count is " + std::to_string(h.TotalFrame) + "; a video needs at least one frame.");
    if (h.FramePerSec <= 0)
      Add(TSeverity::Error, "frame-rate", 8,
          "The frame rate is " + Number(h.FramePerSec) +
              " frames per second; a player can't play at a rate that is not above 0.");
    static constexpr std::int32_t kMpegRates[] = {32000, 44100, 48000, 16000, 22050, 24000};
    // A channel count of 0 marks MPEG audio; with another count the block holds something else and
    // this table of rates does not apply.
    if (h.SoundChannels == 0 &&
        std::find(std::begin(kMpegRates), std::end(kMpegRates), h.SoundRate) == std::end(kMpegRates))
      Add(TSeverity::Warning, "sound-rate", 12,
          "The sound rate, " + std::to_string(h.SoundRate) + " Hz, is no rate of MPEG audio.");
  }

  void CheckLayout() {
    const TDPGHeader& h = result_.header;
    const bool dpg2 = result_.header_id == kHeaderDPG2;
    // Start fields are taken as unsigned, so blocks between 2 and 4 GiB can be reached: a field of
    // -1 means byte 4294967295.
    auto position = [](std::int32_t field) { return std::uint64_t{static_cast<std::uint32_t>(field)}; };
    blocks_ = {TBlock{"audio block", "audio", 24, position(h.AudioDataStart), h.AudioDataSize},
               TBlock{"video block", "video", 32, position(h.MovieDataStart), h.MovieDataSize},
               TBlock{"GOP list", "gop-list", 40, position(h.GOPListDataStart), h.GOPListDataSize}};
    const std::uint64_t header_end = HeaderLength(result_.header_id);
    const std::uint64_t file_size = result_.file_size;
    // Before DPG2 the header has no GOP list, so the third entry stays neither readable nor
    // usable.
    const std::size_t count = dpg2 ? 3 : 2;
    for (std::size_t i = 0; i < count; ++i) {
      TBlock& b = blocks_[i];
      // Readable is weaker than usable. A block of 1000 bytes at byte 100 of a 500-byte file is
      // readable up to byte 500 but not usable, so its contents are still checked beside the error
      // about its end.
      b.readable = b.size > 0 && b.start >= header_end && b.start < file_size;
      b.readable_end = b.size > 0 ? std::min(b.End(), file_size) : b.start;
      // The first case that fits decides, so a block gets at most one of these errors. An empty
      // block may name a start inside the header, such as 0, and still be usable.
      if (b.size < 0) {
        Add(TSeverity::Error, std::string(b.id) + "-size", b.size_field,
            "The " + std::string(b.name) + "'s size is negative (" + std::to_string(b.size) + ").");
      } else if (b.size > 0 && b.start < header_end) {
        Add(TSeverity::Error, "block-in-header", b.start,
            "The " + std::string(b.name) + " starts at byte " + std::to_string(b.start) +
                ", inside the " + Bytes(header_end) + " header.");
      } else if (b.End() > file_size) {
        // Counts the block's own missing bytes. In a 500-byte file a block from 400 to 700 runs
        // 200 bytes past the end, and one from 600 to 700 runs 100 past it, not 200.
        Add(TSeverity::Error, "block-past-end", b.start,
            "The " + std::string(b.name) + " (bytes " + std::to_string(b.start) + " to " +
                std::to_string(b.End()) + ") runs " + Bytes(b.End() - std::max(b.start, file_size)) +
                " past the end of the file, which has " + Bytes(file_size) + ".");
      } else {
        b.usable = true;
      }
    }
    // Overlaps, and the bytes that no block covers (a block that runs past
    // the end still covers the file's bytes up to it).
    std::vector<const TBlock*> placed;
    for (std::size_t i = 0; i < count; ++i)
      if (blocks_[i].size > 0) placed.push_back(&blocks_[i]);
    // The sweep below needs the blocks by start, whatever their order in the header.
    std::sort(placed.begin(), placed.end(),
              [](const TBlock* a, const TBlock* b) { return a->start < b->start; });
    // Everything up to here is accounted for. With a 48-byte header, a block from 48 to 1048 and
    // the next at 1100, the sweep reports a gap of 52 bytes at byte 1048.
    std::uint64_t covered_to = header_end;
    const TBlock* last = nullptr;
    for (const TBlock* b : placed) {
      if (last != nullptr && b->start < last->End())
        Add(TSeverity::Error, "blocks-overlap", b->start,
            "The " + std::string(b->name) + " starts at byte " + std::to_string(b->start) +
                ", inside the " + last->name + ", which ends at byte " + std::to_string(last->End()) + ".");
      else if (b->start > covered_to)
        Add(TSeverity::Info, "gap", covered_to,
            Bytes(b->start - covered_to) + " before the " + b->name + " belong to no block.");
      // Kept within the file, so that the comparison with the file size below holds for blocks
      // that run past the end.
      covered_to = std::max(covered_to, std::min(b->End(), file_size));
      // Remembers the block that reaches furthest, not the one just seen. With blocks at 100 to
      // 1000, 200 to 300 and 500 to 600, the third is still found to lie inside the first.
      if (last == nullptr || b->End() > last->End()) last = b;
    }
    if (file_size > covered_to)
      Add(TSeverity::Info, "trailing-bytes", covered_to,
          Bytes(file_size - covered_to) + " at the end of the file belong to no block.");
    // From 2 GiB on the signed 32-bit size no longer matches: a file of 5 GiB shows as 1073741824.
    if (file_size >= (std::uint64_t{1} << 31))
      Add(TSeverity::Info, "size-wrap", std::nullopt,
          "The file has " + Bytes(file_size) + "; the report's 32-bit file size shows " +
              std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(file_size))) +
              (file_size >= (std::uint64_t{1} << 32) ? ", the size less whole multiples of 4 GiB."
                                                      : ", a negative number past 2 GiB."));
  }

  // The position nearest to start, at most kShiftSearch bytes off and not
  // below lowest, that accepted takes; start itself first.
  template <class TAccepted>
  static std::optional<std::uint64_t> FindNear(std::uint64_t start, std::uint64_t lowest,
                                               TAccepted accepted) {
    // Tries start, then 1 later, 1 earlier, 2 later and so on, so at equal distance the later
    // place wins. The position returned is the last one tried, which lets callers keep what
    // accepted parsed there in a captured variable.
    if (accepted(start)) return start;
    for (std::uint64_t d = 1; d <= kShiftSearch; ++d) {
      if (accepted(start + d)) return start + d;
      // Compared by adding to lowest, because start - d could wrap below zero near the front of
      // the file.
      if (start >= lowest + d && accepted(start - d)) return start - d;
    }
    return std::nullopt;
  }

  // A block whose contents (what) begin at found instead of its start.
  void AddShifted(const std::string& block, const std::string& what, std::uint64_t start,
                  std::uint64_t found) {
    // The direction is settled first, so that the unsigned difference can't wrap. With a header
    // start of 1000 and a frame at 1004, the message says 4 bytes later and a start that is too
    // early.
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
    // Two more headers must follow, as long as the block has room for them. A frame of 864 bytes
    // at 1000 needs others at 1864 and, if that one is as long, at 2728; a block that ends sooner
    // asks for fewer.
    for (int followers = 0; followers < 2 && next + 4 <= block_end; ++followers) {
      const std::uint8_t* more = reader.At(next, 4);
      auto frame = more != nullptr ? mpeg::ParseLayer2Frame(more) : std::nullopt;
      if (!frame) return std::nullopt;
      next += frame->length;
    }
    return first;
  }

  void CheckAudio(TFileStream& stream) {
    const TBlock& block = audio();
    const std::int32_t channels = result_.header.SoundChannels;
    if (channels != 0) {
      TPieceReader reader(stream, block.start, block.readable_end);
      // Only readable blocks get here, so the size is above 0 and the cast keeps its value.
      const std::size_t shown = std::min<std::size_t>(8, static_cast<std::size_t>(block.size));
      const std::uint8_t* bytes = reader.At(block.start, shown);
      std::string what = bytes == nullptr ? "nothing readable" : Hex(bytes, shown);
      if (bytes != nullptr && shown >= 4 && std::equal(bytes, bytes + 4, "RIFF"))
        what += " (\"RIFF\", a WAVE file)";
      Add(TSeverity::Info, "audio-not-mpeg", block.start,
          "The header gives " + std::to_string(channels) +
              " sound channels, so the audio block is no MPEG audio; it starts with " + what + ".");
      return;
    }
    // A small window around the start, for a start that is a few bytes off.
    const std::uint64_t window_start = block.start >= kShiftSearch ? block.start - kShiftSearch : 0;
    // Leaves room for the latest start tried, 16 bytes on, and for the headers of its two
    // followers even when the frames are of the greatest length.
    const std::uint64_t window_end =
        std::min(result_.file_size, block.start + kShiftSearch + 3 * kLongestAudioFrame + 4);
    TPieceReader window(stream, window_start, window_end);
    std::optional<mpeg::TAudioFrame> frame;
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
              (bytes != nullptr ? " (it starts with " + Hex(bytes, 4) + ")." : std::string(".")));
      return;
    }
    const std::uint64_t first = *found;
    if (first != block.start) AddShifted("audio", "an MPEG audio frame", block.start, first);
    // frame belongs to the position found, since the search stops at the first one accepted.
    const char* version = frame->mpeg_version == 1 ? "MPEG-1" : "MPEG-2";
    Add(TSeverity::Info, "audio-format", first,
        std::string(version) + " Audio Layer II, " + std::to_string(frame->sample_rate) + " Hz, " +
            std::to_string(frame->bitrate) + " kbit/s.");
    if (frame->sample_rate != result_.header.SoundRate)
      Add(TSeverity::Warning, "audio-rate-mismatch", first,
          "The audio frames are sampled at " + std::to_string(frame->sample_rate) +
              " Hz, the header says " + std::to_string(result_.header.SoundRate) + " Hz.");
    // In a very short block the frame found may lie behind the block's end. The larger value then
    // makes the walk empty instead of starting past its own end.
    WalkAudioFrames(stream, first, std::max(first, block.End()));
  }

  // Steps from header to header by each frame's length and expects to land exactly on end. Two
  // frames of 864 bytes from byte 48 reach 1776: an end there is clean, while an end at 1700 means
  // the last frame runs 76 bytes over.
  void WalkAudioFrames(TFileStream& stream, std::uint64_t first, std::uint64_t end) {
    TPieceReader reader(stream, first, std::min(end, result_.file_size));
    std::uint64_t position = first, frames = 0;
    while (position < end) {
      const std::uint8_t* bytes = reader.At(position, 4);
      // A missing header counts like a bad one, so the chain also breaks when fewer than 4 bytes
      // are left or the file stops inside the block.
      auto frame = bytes != nullptr ? mpeg::ParseLayer2Frame(bytes) : std::nullopt;
      if (!frame) {
        Add(TSeverity::Warning, "audio-chain-broken", position,
            "The chain of audio frames breaks at byte " + std::to_string(position) + " after " +
                std::to_string(frames) + " frames: no frame header follows where the last one ends, " +
                Bytes(end - position) + " before the block's end.");
        return;
      }
      ++frames;
      position += frame->length;
    }
    if (position > end)
      Add(TSeverity::Warning, "audio-last-frame-cut", end,
          "The last audio frame runs " + Bytes(position - end) + " past the end of the audio block.");
  }

  void CheckVideo(TFileStream& stream) {
    const TBlock& block = video();
    const std::uint64_t window_start = block.start >= kShiftSearch ? block.start - kShiftSearch : 0;
    // The 8 bytes past the search distance let a header be parsed at the furthest position tried.
    TPieceReader window(stream, window_start, std::min(result_.file_size, block.start + kShiftSearch + 8));
    std::optional<mpeg::TSequenceHeader> sequence;
    auto found = FindNear(block.start, window_start, [&](std::uint64_t position) {
      const std::uint8_t* bytes = window.At(position, 8);
      sequence = bytes != nullptr ? mpeg::ParseSequenceHeader(bytes) : std::nullopt;
      return sequence.has_value();
    });
    // Not a reason to stop: the scan below still counts pictures and finds sequence headers
    // further on.
    if (!found)
      Add(TSeverity::Error, "video-no-sequence-header", block.start,
          "The video block does not start with an MPEG-1 sequence header (00 00 01 B3).");
    else if (*found != block.start)
      AddShifted("video", "a sequence header", block.start, *found);
    const std::uint64_t first = found.value_or(block.start);
    if (sequence) {
      char rate[32];
      std::snprintf(rate, sizeof rate, "%.3f", mpeg::FrameRate(sequence->frame_rate_code));
      std::string message = "The pictures are " + std::to_string(sequence->width) + "x" +
                            std::to_string(sequence->height) + ", at frame-rate code " +
                            std::to_string(sequence->frame_rate_code) + " (" + rate +
                            " frames per second)";
      if (sequence->width != kScreenWidth || sequence->height != kScreenHeight)
        message += "; the players' screen is 256x192";
      Add(TSeverity::Info, "video-format", first, message + ".");
    }
    ScanVideo(stream);
  }

  void ScanVideo(TFileStream& stream) {
    const TBlock& block = video();
    std::uint64_t pictures = 0;
    // One scanner takes the pieces in order, so the positions it gives count from the start of the
    // block, not of a piece.
    mpeg::TStartCodeScanner scanner;
    TPieceReader reader(stream, block.start, block.readable_end);
    reader.ForEachPiece([&](const std::uint8_t* data, std::size_t size) {
      scanner.Feed(data, size, [&](std::uint64_t position, std::uint8_t code) {
        if (code == mpeg::kPictureStartCode)
          ++pictures;
        else if (code == mpeg::kSequenceHeaderCode)
          sequence_starts_.push_back({position, pictures});
      });
    });
    // A negative count becomes 0 here, or the cast would make it huge; the message still shows the
    // header's own number.
    const auto frames = static_cast<std::uint64_t>(std::max(result_.header.TotalFrame, 0));
    if (pictures != frames)
      Add(TSeverity::Warning, "frame-count-mismatch", block.start,
          "The video block holds " + std::to_string(pictures) + " pictures; the header says " +
              std::to_string(result_.header.TotalFrame) + " frames.");
    // Tells a video without sequence headers from one that was not scanned.
    video_scanned_ = true;
  }

  void CheckGOPList(TFileStream& stream) {
    const TBlock& list = gop_list();
    if (list.size % 8 != 0)
      Add(TSeverity::Error, "gop-list-size", list.start,
          "The GOP list's size, " + Bytes(static_cast<std::uint64_t>(list.size)) +
              ", is no multiple of 8 (a frame number and an offset per entry).");
    // Without a scan there is nothing to compare with, and the entries would all seem to point
    // nowhere.
    if (!video_scanned_) return;
    std::vector<bool> listed(sequence_starts_.size(), false);
    TPieceReader reader(stream, list.start, list.readable_end);
    std::int64_t last_frame = -1, last_offset = -1;
    // Rounds down: a list of 20 bytes has two entries, and the 4 bytes left over are covered by
    // the size error above.
    const std::uint64_t entries = static_cast<std::uint64_t>(list.size) / 8;
    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::uint64_t at = list.start + 8 * i;
      const std::uint8_t* bytes = reader.At(at, 8);
      // The list is cut short by the end of the file. Sequence headers whose entries were not
      // reached are reported as missing below.
      if (bytes == nullptr) break;
      auto int32 = [](const std::uint8_t* b) {
        return static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 |
                                         static_cast<std::uint32_t>(b[3]) << 24);
      };
      const std::int32_t frame = int32(bytes), offset = int32(bytes + 4);
      const std::string entry = "Entry " + std::to_string(i) + " (frame " + std::to_string(frame) +
                                ", offset " + std::to_string(offset) + ")";
      // Both numbers must rise strictly, so a repeated entry is an error too. The first entry has
      // nothing to be compared with.
      if (i > 0 && (frame <= last_frame || offset <= last_offset))
        AddCounted(TSeverity::Error, "gop-order", at,
                   entry + " does not come after the one before it (frame " +
                       std::to_string(last_frame) + ", offset " + std::to_string(last_offset) + ").");
      // Taken over even from a faulty entry, so each one is compared with its direct neighbour: of
      // the offsets 0, 9000, 5000, 6000 just the third is reported.
      last_frame = frame;
      last_offset = offset;
      // Finds the first sequence header at or after the offset, which the test below then requires
      // to be an exact match. Comparing as signed 64-bit numbers keeps a negative offset from
      // turning into a large one.
      auto found = std::lower_bound(
          sequence_starts_.begin(), sequence_starts_.end(), static_cast<std::int64_t>(offset),
          [](const TSequenceStart& s, std::int64_t o) { return static_cast<std::int64_t>(s.offset) < o; });
      if (offset < 0 || found == sequence_starts_.end() ||
          static_cast<std::int64_t>(found->offset) != offset) {
        AddCounted(TSeverity::Error, "gop-offset", at,
                   entry + " points at no sequence header in the video block.");
        // Nothing is marked as listed, so the header this entry was meant for may be reported as
        // missing as well.
        continue;
      }
      listed[static_cast<std::size_t>(found - sequence_starts_.begin())] = true;
      // The separate test for a negative frame is needed because the clamp turns -1 into 0, which
      // would match the first sequence header.
      if (found->pictures_before != static_cast<std::uint64_t>(std::max(frame, 0)) || frame < 0)
        AddCounted(TSeverity::Error, "gop-frame", at,
                   entry + " gives frame " + std::to_string(frame) + ", but " +
                       std::to_string(found->pictures_before) +
                       " pictures come before its sequence header.");
    }
    for (std::size_t j = 0; j < sequence_starts_.size(); ++j) {
      if (listed[j]) continue;
      // The finding's offset counts from the start of the file, while the message gives the
      // position inside the video block.
      AddCounted(TSeverity::Error, "gop-missing", video().start + sequence_starts_[j].offset,
                 "The sequence header at byte " + std::to_string(sequence_starts_[j].offset) +
                     " of the video block (before picture " +
                     std::to_string(sequence_starts_[j].pictures_before) +
                     ") has no entry in the GOP list.");
    }
  }

  // The tally for one id: the total includes findings that were not listed, and the severity is
  // passed on to the closing line.
  struct TCount {
    int total = 0;
    TSeverity severity = TSeverity::Error;
  };

  const std::string& path_;
  TCheckResult& result_;
  std::vector<TBlock> blocks_;
  std::vector<TSequenceStart> sequence_starts_;
  bool video_scanned_ = false;
  std::map<std::string, TCount> counts_;
};

}  // namespace

const char* SeverityName(TSeverity severity) {
  switch (severity) {
    case TSeverity::Error: return "error";
    case TSeverity::Warning: return "warning";
    case TSeverity::Info: return "info";
  }
  // Reached when the value is none of the enumerators, for example after a cast.
  return "error";
}

// Warnings and notes don't count, and a result without findings has no errors.
bool TCheckResult::HasErrors() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const TFinding& f) { return f.severity == TSeverity::Error; });
}

TCheckResult CheckDPGFile(const std::string& path) {
  TCheckResult result;
  try {
    TChecker(path, result).Run();
  } catch (const Exception& e) {
    // The checker writes straight into result, so what it found before the failure is kept and
    // this finding comes after it. The closing lines of ListCounts are then absent.
    result.findings.push_back({TSeverity::Error, "cannot-read", std::nullopt, e.Message()});
  }
  return result;
}

}  // namespace dpg
