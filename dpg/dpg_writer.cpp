#include "dpg_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "errors.h"
#include "file_copy.h"

namespace dpg {
namespace {

constexpr std::uint64_t kLargestSize = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t kLargestStart = std::numeric_limits<std::uint32_t>::max();

std::int32_t SizeField(const char* block, std::uint64_t size) {
  if (size > kLargestSize)
    throw ERangeError("the " + std::string(block) + " has " + std::to_string(size) +
                      " bytes; a DPG file holds at most " + std::to_string(kLargestSize));
  return static_cast<std::int32_t>(size);
}

// Starts from 2 GiB up are stored as the negative numbers of their bits.
std::int32_t StartField(const char* block, std::uint64_t start) {
  if (start > kLargestStart)
    throw ERangeError("the " + std::string(block) + " would start at byte " + std::to_string(start) +
                      "; a DPG file's blocks start before 4 GiB");
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(start));
}

}  // namespace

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

TRGBImage FitThumbnail(const TRGBImage& image) {
  TRGBImage thumbnail{kThumbnailWidth, kThumbnailHeight,
                      std::vector<std::uint8_t>(3 * kThumbnailWidth * kThumbnailHeight, 0)};
  if (image.width <= 0 || image.height <= 0) return thumbnail;
  const double scale = std::min(double{kThumbnailWidth} / image.width,
                                double{kThumbnailHeight} / image.height);
  const int width = std::clamp(static_cast<int>(std::lround(image.width * scale)), 1, kThumbnailWidth);
  const int height = std::clamp(static_cast<int>(std::lround(image.height * scale)), 1, kThumbnailHeight);
  const int left = (kThumbnailWidth - width) / 2, top = (kThumbnailHeight - height) / 2;
  // Each pixel takes the average of the source pixels it covers, or the
  // nearest one when the image is enlarged.
  for (int y = 0; y < height; ++y) {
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
      for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((sums[c] + count / 2) / count);
    }
  }
  return thumbnail;
}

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

void TVideoIndexer::Feed(const std::uint8_t* data, std::size_t size) {
  scanner_.Feed(data, size, [this](std::uint64_t position, std::uint8_t code) { Code(position, code); });
}

void TVideoIndexer::Code(std::uint64_t position, std::uint8_t code) {
  if (code == mpeg::kPictureStartCode) {
    ++pictures_;
  } else if (code == mpeg::kSequenceHeaderCode) {
    if (position > kLargestSize || pictures_ > kLargestSize) offset_overflow_ = true;
    if (!gop_list_.empty() && static_cast<std::uint64_t>(gop_list_.back().frame) == pictures_ &&
        !empty_group_)
      empty_group_ = position;
    gop_list_.push_back({static_cast<std::int32_t>(pictures_), static_cast<std::int32_t>(position)});
  }
}

namespace {

void WriteHeader(TReplacingFile& target, const TDPGContents& contents, bool at_start) {
  const std::vector<std::uint8_t> header = EncodeHeader(*contents.version, contents.header);
  if (at_start)
    WriteFileBytesAt(target, 0, header.data(), header.size());
  else
    WriteFileBytes(target, header.data(), header.size());
}

void CopyBlock(TReplacingFile& target, const char* block, const TSourceRange& source,
               const TBlockProgress& progress, TVideoIndexer* index) {
  TCopyProgress copied;
  if (progress) progress(block, 0, source.size);
  if (progress) copied = [&](std::uint64_t done) { progress(block, done, source.size); };
  if (index == nullptr)
    CopyFileBytes(*source.stream, source.offset, target, source.size, copied);
  else
    CopyFileBytesInspected(*source.stream, source.offset, target, source.size,
                           [index](const std::uint8_t* data, std::size_t size) { index->Feed(data, size); },
                           copied);
}

// The list in pieces: a video with many groups needs no second copy of it.
void WriteGOPList(TReplacingFile& target, const std::vector<TGOPEntry>& list, std::size_t entries) {
  constexpr std::size_t kEntriesPerPiece = 1 << 16;
  for (std::size_t first = 0; first < entries; first += kEntriesPerPiece) {
    const auto begin = list.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = list.begin() + static_cast<std::ptrdiff_t>(std::min(entries, first + kEntriesPerPiece));
    const std::vector<std::uint8_t> piece = EncodeGOPList({begin, end});
    WriteFileBytes(target, piece.data(), piece.size());
  }
}

}  // namespace

TDPGLayout WriteDPGFile(TReplacingFile& target, TDPGContents& contents,
                        const TBlockProgress& progress, const TVideoScanned& scanned) {
  const TDPGVersion& version = *contents.version;
  auto entries = [&] { return version.has_gop_list ? contents.gop_list.size() : 0; };
  TDPGLayout layout =
      LayOutDPGFile(version, contents.audio.size, contents.video.size, entries(), contents.header);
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
  CopyBlock(target, "audio", contents.audio, progress, nullptr);
  TVideoIndexer index;
  CopyBlock(target, "video", contents.video, progress, scanned ? &index : nullptr);
  if (scanned) {
    scanned(index, contents);
    layout = LayOutDPGFile(version, contents.audio.size, contents.video.size, entries(), contents.header);
  }
  WriteGOPList(target, contents.gop_list, entries());
  if (scanned) WriteHeader(target, contents, true);
  return layout;
}

}  // namespace dpg
