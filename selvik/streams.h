// What selvik's ways of writing DPG files share: their refusal of a video
// that can't be written, the words of their messages, how their outputs
// are replaced and their steps told, and the check of a file they wrote.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dpg_writer.h"
#include "file_copy.h"
#include "file_stream.h"
#include "stream_scan.h"

namespace dpg::selvik {

using TStepProc = std::function<void(const std::string& step)>;
using TProgressProc = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Fails, naming the file and the byte, when a video (whose first byte is
// at offset in the file) can't go into a file of version: it holds no
// picture, is too large for the 32-bit fields, or (with a GOP list) has a
// group without pictures.
void RefuseUnwritableVideo(const TVideoIndexer& index, const TDPGVersion& version,
                           const std::string& path, std::uint64_t offset);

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

// Checks a file just written with contents, read back whole, before it
// takes its name (see CheckWrittenDPG), and fails with an Exception naming
// the first error finding: the target then keeps what it had.
void CheckWrittenFile(const TReplacingFile& target, const TDPGContents& contents, const TWrittenDPG& written);

}  // namespace dpg::selvik
