// The index of an MPEG-1 video stream that a DPG file's header and GOP
// list need, gathered as its bytes stream past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "dpg_format.h"
#include "mpeg.h"

namespace dpg {

// Counts the pictures of a video and, per sequence header, the pictures
// before it and its offset: the GOP list.
class TVideoIndexer {
 public:
  // Told each sequence header: its offset in the stream and the pictures
  // before it.
  using TOnSequenceHeader = std::function<void(std::uint64_t offset, std::uint64_t pictures_before)>;

  // keep_gop_list: gather the GOP list, for a file of a version that has
  // one; without it memory stays the same whatever the video holds.
  explicit TVideoIndexer(bool keep_gop_list = true, TOnSequenceHeader on_sequence_header = {})
      : keep_gop_list_(keep_gop_list), on_sequence_header_(std::move(on_sequence_header)) {}

  void Feed(const std::uint8_t* data, std::size_t size);
  // One start code at position of the stream, for a caller that scans the
  // bytes itself; in stream order.
  void Code(std::uint64_t position, std::uint8_t code);

  std::uint64_t pictures() const { return pictures_; }
  std::uint64_t sequence_headers() const { return sequence_headers_; }
  // Empty unless the list is kept.
  const std::vector<TGOPEntry>& gop_list() const { return gop_list_; }
  // A picture count or (with the list kept) an offset past its 32-bit
  // field: such a video can't be written.
  bool offset_overflow() const { return offset_overflow_; }
  // With the list kept, the first sequence header that follows another
  // with no picture between them: a GOP list can't hold both, since its
  // entries' picture numbers must rise.
  std::optional<std::uint64_t> empty_group() const { return empty_group_; }
  // True once the video shows that it can't be written (see above): the
  // list stops growing then, and a writer stops copying.
  bool unwritable() const { return offset_overflow_ || empty_group_.has_value(); }

 private:
  bool keep_gop_list_;
  TOnSequenceHeader on_sequence_header_;
  mpeg::TStartCodeScanner scanner_;
  std::uint64_t pictures_ = 0;
  std::uint64_t sequence_headers_ = 0;
  std::vector<TGOPEntry> gop_list_;
  bool offset_overflow_ = false;
  std::optional<std::uint64_t> empty_group_;
};

}  // namespace dpg
