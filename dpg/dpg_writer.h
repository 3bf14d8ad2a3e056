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

#include "checksum.h"
#include "dpg_check.h"
#include "dpg_format.h"
#include "video_index.h"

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
// header's frame count, the GOP list) from it, or fails.  Told it also as
// soon as the index shows that the video can't be written (see
// TVideoIndexer::unwritable): it must fail then, and the copy ends there.
using TVideoScanned = std::function<void(const TVideoIndexer& index, TDPGContents& contents)>;

// A file as WriteDPGFile wrote it.
struct TWrittenDPG {
  TDPGLayout layout;
  // Of the blocks' bytes as they were read from the sources for the copy.
  TChecksum::TValue audio_checksum{}, video_checksum{};
  // Of the blocks' bytes as read back from the file just after their copy
  // wrote them; unset where that could not read back the whole block.
  std::optional<TChecksum::TValue> audio_read_back, video_read_back;
  // The video's index, made from the same bytes (with scanned only).
  std::optional<TVideoIndexer> video_index;
};

// Writes contents to target in the block order of LayOutDPGFile; progress
// is told each copied block's bytes ("audio", "video"), 0 of them first.
// With scanned, the video is indexed as it is copied, so that its bytes
// are read once, and the header and the GOP list are written after it, as
// scanned completes them (a video of a version with a GOP list keeps its
// list in memory, 8 bytes a group; otherwise memory stays bounded).
TWrittenDPG WriteDPGFile(TReplacingFile& target, TDPGContents& contents,
                         const TBlockProgress& progress = {}, const TVideoScanned& scanned = {});

// Checks a file just written with contents from the bytes in it: the
// check's findings (CheckDPGStream, which takes the video's index from
// written once the checksum shows that the file holds the bytes it was
// made from, else from the bytes read back), and before them an error
// finding "not-as-written" for each part that is not what was written: the
// size, the header and the thumbnail byte for byte, the audio and the
// video by their checksums, the GOP list entry for entry.  A block's bytes
// are those read back during its copy, or, where the copy could not read
// back the whole block, read back now.  (The only writes after a block's
// copy are the GOP list, appended, and the header at byte 0, and both are
// checked at their places, with the file's size.)
TCheckResult CheckWrittenDPG(TFileStream& file, const TDPGContents& contents, const TWrittenDPG& written);

}  // namespace dpg
