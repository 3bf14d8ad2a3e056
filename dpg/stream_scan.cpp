/*
 * Reads a file's audio frames, video index and GOP list through TPieceReader, so memory stays
 * bounded by the piece size. WalkAudioFrames hops from header to header by each frame's length,
 * while FindAudioFrame tries each byte offset to regain the chain. IndexVideo feeds the pieces to
 * a TVideoIndexer, and HoldsGOPList compares decoded entries with the expected ones.
 */
#include "stream_scan.h"

#include "errors.h"
#include "file_stream.h"
#include "piece_reader.h"

namespace dpg {

std::optional<TAudioChain> WalkAudioFrames(TFileStream& stream, std::uint64_t begin,
                                           std::uint64_t end) {
  TPieceReader reader(stream, begin, end);
  const std::uint8_t* bytes = reader.At(begin, 4);
  const auto first = bytes != nullptr ? mpeg::ParseLayer2Frame(bytes) : std::nullopt;
  if (!first) return std::nullopt;
  TAudioChain chain;
  chain.first = *first;
  std::uint64_t position = begin;
  while (position < end) {
    bytes = reader.At(position, 4);
    const auto frame = bytes != nullptr ? mpeg::ParseLayer2Frame(bytes) : std::nullopt;
    // At gives nullptr when fewer than 4 bytes remain before end or in the stream, so such a tail
    // counts as broken too. The walk stops here, with position left at the last whole frame's end.
    if (!frame) {
      chain.broken = position;
      break;
    }
    // A frame that ends exactly at end is whole: with end at 1000, a 400-byte frame at 600 counts,
    // but one at 601 is cut, with cut_end 1001.
    if (position + frame->length > end) {
      chain.cut = position;
      chain.cut_end = position + frame->length;
      break;
    }
    // Only the first change is kept, and the walk goes on: frames at another rate still count.
    if (frame->sample_rate != first->sample_rate && !chain.rate_change) {
      chain.rate_change = position;
      chain.other_rate = frame->sample_rate;
    }
    if (!chain.mode_forbidden &&
        !mpeg::IsLayer2BitrateAllowed(frame->mpeg_version, frame->bitrate, frame->single_channel)) {
      chain.mode_forbidden = position;
      chain.forbidden_frame = *frame;
    }
    ++chain.frames;
    position += frame->length;
  }
  chain.end = position;
  return chain;
}

std::optional<std::uint64_t> FindAudioFrame(TFileStream& stream, std::uint64_t begin,
                                            std::uint64_t end) {
  TPieceReader reader(stream, begin, end);
  for (std::uint64_t position = begin; position + 4 <= end; ++position) {
    const std::uint8_t* bytes = reader.At(position, 4);
    if (bytes == nullptr) break;
    if (mpeg::ParseLayer2Frame(bytes)) return position;
  }
  return std::nullopt;
}

TVideoIndexer IndexVideo(TFileStream& stream, std::uint64_t offset, std::uint64_t size,
                         bool keep_gop_list, const TBytesDone& progress) {
  TVideoIndexer index(keep_gop_list);
  std::uint64_t done = 0;
  TPieceReader(stream, offset, offset + size).ForEachPiece([&](const std::uint8_t* data, std::size_t got) {
    // Asked before each piece, so the piece that made the index unwritable was fed whole and
    // counted in done.
    if (index.unwritable()) return false;
    index.Feed(data, got);
    done += got;
    if (progress) progress(done, size);
    return true;
  });
  // done also falls short when the scan stopped itself, so only a stream that ran dry is an error.
  if (done < size && !index.unwritable()) throw EReadError(stream.FileName(), TFileErrc::EndOfFile);
  return index;
}

bool HoldsGOPList(TFileStream& stream, std::uint64_t start, const std::vector<TGOPEntry>& entries) {
  // An empty list makes start equal to end, and the result is true without a read.
  const std::uint64_t end = start + entries.size() * kGOPEntryLength;
  TPieceReader reader(stream, start, end);
  std::uint64_t position = start;
  for (const TGOPEntry& entry : entries) {
    const std::uint8_t* bytes = reader.At(position, kGOPEntryLength);
    if (bytes == nullptr || DecodeGOPEntry(bytes) != entry) return false;
    position += kGOPEntryLength;
  }
  return true;
}

}  // namespace dpg
