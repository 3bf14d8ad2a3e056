// Scans of the streams a DPG file holds, each read front to back in pieces
// of bounded size: the chain of MPEG audio Layer II frames, the index of an
// MPEG-1 video, and a GOP list against the entries it should hold.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "dpg_format.h"
#include "mpeg.h"
#include "video_index.h"

namespace dpg {

class TFileStream;

// The chain of Layer II frames from begin, as far as end.
struct TAudioChain {
  mpeg::TAudioFrame first;                   // the first frame
  std::uint64_t frames = 0;                  // whole frames before end
  std::uint64_t end = 0;                     // where the last whole frame ends
  std::optional<std::uint64_t> broken;       // no frame header here, before end
  std::optional<std::uint64_t> cut;          // a frame here runs past end
  std::uint64_t cut_end = 0;                 // where that frame would end
  std::optional<std::uint64_t> rate_change;  // a frame here has another sample rate
  int other_rate = 0;                        // that frame's rate
  // A frame here has a bitrate that Layer II does not take in its channel
  // mode (32 kbit/s for two channels, 384 for one).
  std::optional<std::uint64_t> mode_forbidden;
  mpeg::TAudioFrame forbidden_frame;         // that frame
};

// Walks the frames from begin, which must start one (else nullopt).  end
// may lie past the stream's end: the chain then breaks there.
std::optional<TAudioChain> WalkAudioFrames(TFileStream& stream, std::uint64_t begin,
                                           std::uint64_t end);

// Where the first Layer II frame header in [begin, end) starts, if any: a
// broken chain of frames resumes there.
std::optional<std::uint64_t> FindAudioFrame(TFileStream& stream, std::uint64_t begin,
                                            std::uint64_t end);

using TBytesDone = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The index of the video's size bytes from offset; the scan ends early
// when the index shows that the video can't be written.  A stream that
// ends before them fails with EReadError.
TVideoIndexer IndexVideo(TFileStream& stream, std::uint64_t offset, std::uint64_t size,
                         bool keep_gop_list, const TBytesDone& progress = {});

// True when the stream holds, from start on, exactly the entries given
// (and the stream is long enough for them).
bool HoldsGOPList(TFileStream& stream, std::uint64_t start, const std::vector<TGOPEntry>& entries);

}  // namespace dpg
