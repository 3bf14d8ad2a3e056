// Writing DPG files: where the blocks go for a version, the GOP list and
// the thumbnail block as bytes, the index of a video stream that the header
// and the GOP list need, and the whole file written in its block order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dpg_format.h"
#include "mpeg.h"

namespace dpg {

class TFileStream;
class TReplacingFile;

// Where the blocks of a written file lie: header, thumbnail (DPG4), audio,
// video, GOP list (versions that have one), one after the other.
struct TDPGLayout {
  std::uint64_t thumbnail_start = 0;
  std::uint64_t audio_start = 0;
  std::uint64_t video_start = 0;
  std::uint64_t gop_list_start = 0;
  std::uint64_t file_size = 0;
};

// Lays out a file of version for the sizes given and sets header's block
// starts and sizes to match.  A size or start that doesn't fit its 32-bit
// field fails with ERangeError.
TDPGLayout LayOutDPGFile(const TDPGVersion& version, std::uint64_t audio_size,
                         std::uint64_t video_size, std::size_t gop_entries, TDPGHeader& header);

std::vector<std::uint8_t> EncodeGOPList(const std::vector<TGOPEntry>& entries);

// An image of 8-bit red, green and blue samples, row by row from the top.
struct TRGBImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // 3 * width * height
};

// The image scaled to the thumbnail's size, its aspect kept, centred on
// black.
TRGBImage FitThumbnail(const TRGBImage& image);
// The thumbnail block of an image of the thumbnail's size; an empty image
// gives a black one.
std::vector<std::uint8_t> EncodeThumbnailBlock(const TRGBImage& thumbnail);

// What the header and the GOP list need of a video stream, gathered as its
// bytes stream past: the number of pictures and, per sequence header, the
// pictures before it and its offset.
class TVideoIndexer {
 public:
  void Feed(const std::uint8_t* data, std::size_t size);
  // One start code at position of the stream, for a caller that scans the
  // bytes itself; in stream order.
  void Code(std::uint64_t position, std::uint8_t code);

  std::uint64_t pictures() const { return pictures_; }
  const std::vector<TGOPEntry>& gop_list() const { return gop_list_; }
  // An offset that passed the 32-bit field: such a video can't be written.
  bool offset_overflow() const { return offset_overflow_; }
  // The first sequence header that follows another with no picture
  // between them: a GOP list can't hold both, since its entries' picture
  // numbers must rise.
  std::optional<std::uint64_t> empty_group() const { return empty_group_; }

 private:
  mpeg::TStartCodeScanner scanner_;
  std::uint64_t pictures_ = 0;
  std::vector<TGOPEntry> gop_list_;
  bool offset_overflow_ = false;
  std::optional<std::uint64_t> empty_group_;
};

// A range of a file to be copied into the output.
struct TSourceRange {
  TFileStream* stream = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The contents of a file to write.
struct TDPGContents {
  const TDPGVersion* version = nullptr;
  TDPGHeader header;  // its fields; the block positions are laid out anew
  std::vector<std::uint8_t> thumbnail_block;  // DPG4 only
  TSourceRange audio, video;
  std::vector<TGOPEntry> gop_list;  // versions with a GOP list only
};

using TBlockProgress = std::function<void(const char* block, std::uint64_t done, std::uint64_t total)>;

// Told the index of the video once it is copied: completes contents (the
// header's frame count, the GOP list) from it, or fails.
using TVideoScanned = std::function<void(const TVideoIndexer& index, TDPGContents& contents)>;

// Writes contents to target in the block order of LayOutDPGFile, and
// returns the layout; progress is told each copied block's bytes ("audio",
// "video"), 0 of them first.  With scanned, the video is indexed as it is
// copied, so that its bytes are read once, and the header and the GOP list
// are written after it, as scanned completes them.
TDPGLayout WriteDPGFile(TReplacingFile& target, TDPGContents& contents,
                        const TBlockProgress& progress = {}, const TVideoScanned& scanned = {});

}  // namespace dpg
