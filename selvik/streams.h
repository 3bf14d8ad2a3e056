// What selvik reads of its inputs: the pictures and sequence headers of a
// video stream, and the chain of audio frames of an MPEG audio stream, each
// streamed through in pieces of bounded size.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "dpg_check.h"
#include "dpg_writer.h"
#include "file_copy.h"
#include "file_stream.h"
#include "mpeg.h"

namespace dpg::selvik {

using TStepProc = std::function<void(const std::string& step)>;
using TProgressProc = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The video's size bytes from offset through an indexer.
TVideoIndexer IndexVideo(TFileStream& stream, std::uint64_t offset, std::uint64_t size,
                         const TProgressProc& progress = {});

// Fails, naming the file and the byte, when a video (whose first byte is
// at offset in the file) can't go into a file of version: it holds no
// picture, is too large for the 32-bit fields, or (with a GOP list) has a
// group without pictures.
void RefuseUnwritableVideo(const TVideoIndexer& index, const TDPGVersion& version,
                           const std::string& path, std::uint64_t offset);

// The chain of Layer II frames from begin, as far as end.
struct TAudioChain {
  mpeg::TAudioFrame first;             // the first frame
  std::uint64_t frames = 0;            // whole frames before end
  std::uint64_t end = 0;               // where the last whole frame ends
  std::optional<std::uint64_t> broken;     // no frame header here, before end
  std::optional<std::uint64_t> cut;        // a frame here runs past end
  std::optional<std::uint64_t> rate_change;  // a frame here has another sample rate
  int other_rate = 0;                  // that frame's rate
};

// Walks the frames from begin, which must start one (else nullopt).
std::optional<TAudioChain> WalkAudioFrames(TFileStream& stream, std::uint64_t begin,
                                           std::uint64_t end);

// Where the first Layer II frame header in [begin, end) starts, if any: a
// broken chain of frames resumes there.
std::optional<std::uint64_t> FindAudioFrame(TFileStream& stream, std::uint64_t begin,
                                            std::uint64_t end);

// A path for messages: absolute, in quotes.
std::string QuotedPath(const std::string& path);

// The first bytes of a stream, as hex for messages ("00 00 01 B3").
std::string StartBytes(TFileStream& stream, std::uint64_t offset, std::size_t count);

// How selvik replaces its outputs: never written in place, since its
// refusals and its check come only after the copy, and a target written in
// place would be lost by then.
TReplaceOptions SelvikOutput();

// The steps of writing a file's blocks ("Audio WriteData.", "Movie
// WriteData."), with their progress.
TBlockProgress BlockSteps(const TStepProc& step, const TProgressProc& progress);

// Checks a file just written with contents and layout, whose video index
// is known (see TCheckOptions), before it takes its name, and fails with an
// Exception naming the first error finding, or the header or the size when
// the file has not those written: the target then keeps what it had.
void CheckWrittenFile(const TReplacingFile& target, const TDPGContents& written, const TDPGLayout& layout,
                      const TVideoIndexer& index);

}  // namespace dpg::selvik
