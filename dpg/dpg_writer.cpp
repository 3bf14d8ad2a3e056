/*
 * Lays out, writes and then checks a DPG file made of a header, a thumbnail block, audio and video
 * copied from other streams, and a GOP list. LayOutDPGFile turns the block sizes into positions
 * and stores them in the header. WriteDPGFile writes the blocks in that order and takes checksums
 * as it copies; with a scanned callback it also indexes the video and returns to byte 0 for the
 * header. CheckWrittenDPG needs the contents as writing left them, together with the TWrittenDPG
 * returned.
 */
#include "dpg_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "checksum.h"
#include "errors.h"
#include "file_copy.h"
#include "file_stream.h"
#include "piece_reader.h"
#include "stream_scan.h"

namespace dpg {
namespace {

constexpr std::uint64_t kLargestSize = std::numeric_limits<std::int32_t>::max();

std::int32_t SizeField(const char* block, std::uint64_t size) {
  if (size > kLargestSize)
    throw ERangeError("the " + std::string(block) + " has " + std::to_string(size) +
                      " bytes; a DPG file holds at most " + std::to_string(kLargestSize));
  return static_cast<std::int32_t>(size);
}

// A start from 2 GiB up becomes the negative number with the same bits: 0x80000000 is stored as
// -2147483648, and BlockStart turns it back.
std::int32_t StartField(const char* block, std::uint64_t start) {
  if (start > kLastBlockStart)
    throw ERangeError("the " + std::string(block) + " would start at byte " + std::to_string(start) +
                      "; a DPG file's blocks start before 4 GiB");
  return BlockStartField(start);
}

}  // namespace

// Each start is the end of the block before it. With a header of 48 bytes, no thumbnail, 1000
// bytes of audio, 5000 of video and 10 GOP entries, audio starts at 48, video at 1048 and the list
// at 6048, and the file has 6128 bytes. The header's fields are set one by one, so an ERangeError
// can leave it partly changed.
TDPGLayout LayOutDPGFile(const TDPGVersion& version, std::uint64_t audio_size,
                         std::uint64_t video_size, std::size_t gop_entries, TDPGHeader& header) {
  TDPGLayout layout;
  layout.thumbnail_start = version.header_length;
  layout.audio_start = layout.thumbnail_start + version.thumbnail_length;
  layout.video_start = layout.audio_start + audio_size;
  layout.gop_list_start = layout.video_start + video_size;
  const std::uint64_t gop_list_size = version.has_gop_list ? gop_entries * kGOPEntryLength : 0;
  layout.file_size = layout.gop_list_start + gop_list_size;
  header.AudioDataStart = StartField("audio block", layout.audio_start);
  header.AudioDataSize = SizeField("audio block", audio_size);
  header.MovieDataStart = StartField("video block", layout.video_start);
  header.MovieDataSize = SizeField("video block", video_size);
  // Cleared first, so that a header reused from a file with a GOP list carries no old position
  // into a version without one.
  header.GOPListDataStart = 0;
  header.GOPListDataSize = 0;
  if (version.has_gop_list) {
    header.GOPListDataStart = StartField("GOP list", layout.gop_list_start);
    header.GOPListDataSize = SizeField("GOP list", gop_list_size);
  }
  return layout;
}

std::vector<std::uint8_t> EncodeGOPList(const std::vector<TGOPEntry>& entries) {
  std::vector<std::uint8_t> bytes(entries.size() * kGOPEntryLength);
  for (std::size_t i = 0; i < entries.size(); ++i)
    EncodeGOPEntry(entries[i], &bytes[i * kGOPEntryLength]);
  return bytes;
}

// The smaller of the two ratios makes the whole image fit. An image twice as wide as the thumbnail
// and just as high gets the scale 0.5: it fills the width and half the height, with a quarter left
// black above and below.
TRGBImage FitThumbnail(const TRGBImage& image) {
  TRGBImage thumbnail{kThumbnailWidth, kThumbnailHeight,
                      std::vector<std::uint8_t>(3 * kThumbnailWidth * kThumbnailHeight, 0)};
  if (image.width <= 0 || image.height <= 0) return thumbnail;
  const double scale = std::min(double{kThumbnailWidth} / image.width,
                                double{kThumbnailHeight} / image.height);
  // At least 1, or a very long, narrow image could round to 0 and vanish; at most the thumbnail's
  // size, so that no rounding puts pixels outside it.
  const int width = std::clamp(static_cast<int>(std::lround(image.width * scale)), 1, kThumbnailWidth);
  const int height = std::clamp(static_cast<int>(std::lround(image.height * scale)), 1, kThumbnailHeight);
  const int left = (kThumbnailWidth - width) / 2, top = (kThumbnailHeight - height) / 2;
  // Each pixel takes the average of the source pixels it covers, or the
  // nearest one when the image is enlarged.
  for (int y = 0; y < height; ++y) {
    // Source rows from y0 up to but not including y1. Shrinking 5 rows to 2 gives rows 0-1 and
    // 2-4, without gap or overlap. Enlarging 2 rows to 4 can give empty ranges, which the max
    // widens to one row, so the rows used are 0, 0, 1, 1.
    const int y0 = y * image.height / height;
    const int y1 = std::max(y0 + 1, (y + 1) * image.height / height);
    for (int x = 0; x < width; ++x) {
      const int x0 = x * image.width / width;
      const int x1 = std::max(x0 + 1, (x + 1) * image.width / width);
      unsigned sums[3] = {};
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx)
          for (int c = 0; c < 3; ++c)
            sums[c] += image.pixels[3 * (static_cast<std::size_t>(sy) * image.width + sx) + c];
      const unsigned count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      std::uint8_t* out = &thumbnail.pixels[3 * (static_cast<std::size_t>(top + y) * kThumbnailWidth + left + x)];
      // Half the count is added first to round to nearest: a sum of 5 over 2 pixels gives 3, not
      // 2.
      for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((sums[c] + count / 2) / count);
    }
  }
  return thumbnail;
}

// The pixels must be either empty or a full thumbnail of three bytes each, such as FitThumbnail
// returns.
std::vector<std::uint8_t> EncodeThumbnailBlock(const TRGBImage& thumbnail) {
  std::vector<std::uint8_t> block(kThumbnailBlockLength);
  std::copy(kThumbnailMagic, kThumbnailMagic + kMagicLength, block.begin());
  const bool black = thumbnail.pixels.empty();
  for (std::size_t i = 0; i < std::size_t{kThumbnailWidth} * kThumbnailHeight; ++i) {
    const std::uint8_t* rgb = black ? nullptr : &thumbnail.pixels[3 * i];
    const std::uint16_t pixel = black ? ThumbnailPixel(0, 0, 0) : ThumbnailPixel(rgb[0], rgb[1], rgb[2]);
    block[kMagicLength + 2 * i] = static_cast<std::uint8_t>(pixel);
    block[kMagicLength + 2 * i + 1] = static_cast<std::uint8_t>(pixel >> 8);
  }
  return block;
}

namespace {

// With at_start the header replaces the zeros that WriteDPGFile put at byte 0 to hold its place;
// both are header_length bytes long, so no block moves.
void WriteHeader(TReplacingFile& target, const TDPGContents& contents, bool at_start) {
  const std::vector<std::uint8_t> header = EncodeHeader(*contents.version, contents.header);
  if (at_start)
    WriteFileBytesAt(target, 0, header.data(), header.size());
  else
    WriteFileBytes(target, header.data(), header.size());
}

// Thrown by a copy's inspector to end the copy of a video that can't be
// written; WriteDPGFile then lets the caller say why.
struct TUnwritableVideo {};

// The checksums of a block copied: of the bytes read for the copy, and of
// the bytes read back from the target, when that covered the whole block.
struct TCopiedBlock {
  TChecksum::TValue read{};
  std::optional<TChecksum::TValue> read_back;
};

// Copies a block, its checksums taken from the bytes read for the copy and
// from the bytes read back, and, with index, the video indexed from the
// former.
TCopiedBlock CopyBlock(TReplacingFile& target, const char* block, const TSourceRange& source,
                       const TBlockProgress& progress, TVideoIndexer* index) {
  TCopyProgress copied;
  if (progress) progress(block, 0, source.size);
  if (progress) copied = [&](std::uint64_t done) { progress(block, done, source.size); };
  TChecksum checksum, read_back;
  std::uint64_t read_back_bytes = 0;
  CopyFileBytesInspected(
      *source.stream, source.offset, target, source.size,
      [&checksum, index](const std::uint8_t* data, std::size_t size) {
        checksum.Feed(data, size);
        if (index == nullptr) return;
        index->Feed(data, size);
        // Asked after each piece, so that such a video ends the copy early and not after all its
        // bytes.
        if (index->unwritable()) throw TUnwritableVideo{};
      },
      [&](const std::uint8_t* data, std::size_t size) {
        read_back.Feed(data, size);
        read_back_bytes += size;
      },
      copied);
  TCopiedBlock result{checksum.value(), std::nullopt};
  // A checksum over part of the block would differ from the one read and look like a fault, so it
  // is kept only when the whole block came back; otherwise CheckWrittenDPG reads the block again.
  if (read_back_bytes == source.size) result.read_back = read_back.value();
  return result;
}

// The list in pieces: a video with many groups needs no second copy of it.
void WriteGOPList(TReplacingFile& target, const std::vector<TGOPEntry>& list, std::size_t entries) {
  // 65536 entries of 8 bytes make pieces of 512 KiB; 100000 entries go out as 65536 and then
  // 34464.
  constexpr std::size_t kEntriesPerPiece = 1 << 16;
  for (std::size_t first = 0; first < entries; first += kEntriesPerPiece) {
    const auto begin = list.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = list.begin() + static_cast<std::ptrdiff_t>(std::min(entries, first + kEntriesPerPiece));
    const std::vector<std::uint8_t> piece = EncodeGOPList({begin, end});
    WriteFileBytes(target, piece.data(), piece.size());
  }
}

}  // namespace

// Without scanned, contents must already hold the final frame count and GOP list. With it, scanned
// runs after the video's copy, and a second layout, the list and the real header follow in that
// order. Either way contents.header gets new block positions.
TWrittenDPG WriteDPGFile(TReplacingFile& target, TDPGContents& contents,
                         const TBlockProgress& progress, const TVideoScanned& scanned) {
  const TDPGVersion& version = *contents.version;
  // A lambda, not a number, because scanned may fill the list and the count is asked for again
  // afterwards.
  auto entries = [&] { return version.has_gop_list ? contents.gop_list.size() : 0; };
  TWrittenDPG written;
  written.layout =
      LayOutDPGFile(version, contents.audio.size, contents.video.size, entries(), contents.header);
  // A block of another length would shift the audio and video away from the starts just laid out.
  if (version.thumbnail_length != 0 && contents.thumbnail_block.size() != version.thumbnail_length)
    throw ERangeError("a thumbnail block has " + std::to_string(version.thumbnail_length) + " bytes");
  // A scanned video's header is not known yet: its place is kept (zeros),
  // and filled in last.
  if (scanned) {
    const std::vector<std::uint8_t> place(version.header_length, 0);
    WriteFileBytes(target, place.data(), place.size());
  } else {
    WriteHeader(target, contents, false);
  }
  if (version.thumbnail_length != 0)
    WriteFileBytes(target, contents.thumbnail_block.data(), contents.thumbnail_block.size());
  const TCopiedBlock audio = CopyBlock(target, "audio", contents.audio, progress, nullptr);
  written.audio_checksum = audio.read;
  written.audio_read_back = audio.read_back;
  TVideoIndexer index(version.has_gop_list);
  try {
    const TCopiedBlock video = CopyBlock(target, "video", contents.video, progress, scanned ? &index : nullptr);
    written.video_checksum = video.read;
    written.video_read_back = video.read_back;
  } catch (const TUnwritableVideo&) {
    // scanned is expected to throw with the precise reason; the general exception below makes sure
    // that a plain return from it doesn't pass for a written file.
    scanned(index, contents);
    throw Exception("the video can't be written into a " + std::string(version.name) + " file");
  }
  if (scanned) {
    scanned(index, contents);
    // The list now has its final length, so its size field and the file size can change; the audio
    // and video starts stay as copied, since they don't depend on it.
    written.layout = LayOutDPGFile(version, contents.audio.size, contents.video.size, entries(), contents.header);
  }
  WriteGOPList(target, contents.gop_list, entries());
  if (scanned) {
    WriteHeader(target, contents, true);
    written.video_index = std::move(index);
  }
  return written;
}

namespace {

// Compares the bytes at position of the file with the ones expected.
bool HoldsBytes(TFileStream& file, std::uint64_t position, const std::vector<std::uint8_t>& expected) {
  TPieceReader reader(file, position, position + expected.size());
  const std::uint8_t* bytes = reader.At(position, expected.size());
  return bytes != nullptr && std::equal(expected.begin(), expected.end(), bytes);
}

// The checksum of a range of the file, each piece also shown to inspect.
template <class TInspect>
TChecksum::TValue ChecksumOf(TFileStream& file, std::uint64_t position, std::uint64_t size,
                             TInspect&& inspect) {
  TChecksum checksum;
  TPieceReader(file, position, position + size).ForEachPiece([&](const std::uint8_t* data, std::size_t got) {
    checksum.Feed(data, got);
    inspect(data, got);
  });
  return checksum.value();
}

}  // namespace

TCheckResult CheckWrittenDPG(TFileStream& file, const TDPGContents& contents, const TWrittenDPG& written) {
  const TDPGLayout& layout = written.layout;
  const TDPGVersion& version = *contents.version;
  std::vector<TFinding> faults;
  auto fault = [&](std::uint64_t offset, const std::string& message) {
    faults.push_back({TSeverity::Error, "not-as-written", offset, message});
  };
  const auto size = static_cast<std::uint64_t>(file.Size());
  if (size != layout.file_size)
    fault(0, "The file has " + std::to_string(size) + " bytes, not the " + std::to_string(layout.file_size) +
                 " written.");
  if (!HoldsBytes(file, 0, EncodeHeader(version, contents.header)))
    fault(0, "The header is not the one written.");
  if (version.thumbnail_length != 0 && !HoldsBytes(file, layout.thumbnail_start, contents.thumbnail_block))
    fault(layout.thumbnail_start, "The thumbnail is not the one written.");
  const TChecksum::TValue audio =
      written.audio_read_back
          ? *written.audio_read_back
          : ChecksumOf(file, layout.audio_start, contents.audio.size, [](const std::uint8_t*, std::size_t) {});
  if (audio != written.audio_checksum)
    fault(layout.audio_start, "The audio block does not hold the bytes read from the audio's source.");
  // The index made from the bytes read for the copy is the file's once the
  // checksums agree; without one, the bytes read back are indexed.
  TVideoIndexer read_back(version.has_gop_list);
  // This may point at read_back while that is still empty; the ChecksumOf call below fills it, so
  // it must run before the index goes to CheckDPGStream.
  const TVideoIndexer* index = written.video_index ? &*written.video_index : &read_back;
  // The checksum from the copy is enough only when an index exists too. After a write without
  // scanned there is none, so the video is read again here, even if it was read back whole, to
  // feed read_back.
  const TChecksum::TValue video =
      written.video_read_back && written.video_index
          ? *written.video_read_back
          : ChecksumOf(file, layout.video_start, contents.video.size, [&](const std::uint8_t* data, std::size_t got) {
              if (!written.video_index) read_back.Feed(data, got);
            });
  if (video != written.video_checksum)
    fault(layout.video_start, "The video block does not hold the bytes read from the video's source.");
  if (version.has_gop_list && !HoldsGOPList(file, layout.gop_list_start, contents.gop_list))
    fault(layout.gop_list_start, "The GOP list is not the one written.");
  TCheckOptions options;
  options.known_video = TKnownVideo{contents.video.size, index};
  TCheckResult result = CheckDPGStream(file, options);
  result.findings.insert(result.findings.begin(), faults.begin(), faults.end());
  return result;
}

}  // namespace dpg
