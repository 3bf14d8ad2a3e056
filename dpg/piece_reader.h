// Reading a byte range of a file front to back, a piece of bounded size at
// a time, for the scans of the check and of the programs that write files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "file_stream.h"

namespace dpg {

inline constexpr std::size_t kReadPiece = 1 << 20;  // bytes read at a time

// Reads [begin, end) of a file a piece at a time.  Several readers may take
// turns on one stream: each seeks before it reads.
class TPieceReader {
 public:
  TPieceReader(TFileStream& stream, std::uint64_t begin, std::uint64_t end)
      : stream_(stream), begin_(begin), end_(end), buffer_position_(begin) {}

  // The count bytes at position, or nullptr when they pass the end.
  // Reading forwards is cheapest; going back reads the buffer again.
  const std::uint8_t* At(std::uint64_t position, std::size_t count) {
    if (position + count > end_) return nullptr;
    if (position < buffer_position_ || position + count > buffer_position_ + buffer_size_) {
      // No more than the range holds: small blocks need no large buffer.
      const auto want = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max<std::size_t>(kReadPiece, count), end_ - position));
      if (buffer_.size() < want) buffer_.resize(want);
      stream_.Seek(static_cast<std::int64_t>(position), TSeekOrigin::soBeginning);
      buffer_position_ = position;
      buffer_size_ = stream_.Read(buffer_.data(), want);
      if (buffer_size_ < count) return nullptr;
    }
    return buffer_.data() + (position - buffer_position_);
  }

  // Calls on_piece(data, size) for each piece of the range, in order, up to
  // the range's end or the stream's, or until on_piece returns false.
  template <class TOnPiece>
  void ForEachPiece(TOnPiece&& on_piece) {
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, end_ - begin_)));
    buffer_size_ = 0;
    for (std::uint64_t position = begin_; position < end_;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, end_ - position));
      stream_.Seek(static_cast<std::int64_t>(position), TSeekOrigin::soBeginning);
      const std::size_t got = stream_.Read(buffer_.data(), want);
      if (got == 0) break;
      if constexpr (std::is_same_v<decltype(on_piece(buffer_.data(), got)), bool>) {
        if (!on_piece(buffer_.data(), got)) break;
      } else {
        on_piece(buffer_.data(), got);
      }
      position += got;
    }
  }

 private:
  TFileStream& stream_;
  std::uint64_t begin_, end_;
  std::uint64_t buffer_position_;
  std::size_t buffer_size_ = 0;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace dpg
