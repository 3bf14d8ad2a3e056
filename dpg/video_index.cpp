/*
 * Feed's scanner passes each start code to Code, which counts pictures and pairs each sequence
 * header with the count before it.
 */
#include "video_index.h"

#include <limits>

namespace dpg {

void TVideoIndexer::Feed(const std::uint8_t* data, std::size_t size) {
  scanner_.Feed(data, size, [this](std::uint64_t position, std::uint8_t code) { Code(position, code); });
}

void TVideoIndexer::Code(std::uint64_t position, std::uint8_t code) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::int32_t>::max();
  if (code == mpeg::kPictureStartCode) {
    ++pictures_;
    return;
  }
  if (code != mpeg::kSequenceHeaderCode) return;
  if (on_sequence_header_) on_sequence_header_(position, pictures_);
  const bool first = sequence_headers_++ == 0;
  if (pictures_ > kLargest || (keep_gop_list_ && position > kLargest)) offset_overflow_ = true;
  if (!keep_gop_list_ || unwritable()) return;
  // back() has an entry here: each earlier header added one or made the video unwritable. With
  // counts 0, 12 and 12, the third header is the empty group.
  if (!first && static_cast<std::uint64_t>(gop_list_.back().frame) == pictures_) {
    empty_group_ = position;
    return;
  }
  gop_list_.push_back({static_cast<std::int32_t>(pictures_), static_cast<std::int32_t>(position)});
}

}  // namespace dpg
