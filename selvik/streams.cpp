/*
 * Holds what writing a DPG file needs around the copy itself. RefuseUnwritableVideo judges a video
 * by its index, BlockSteps turns block progress into step texts, and CheckWrittenFile reads the
 * finished file back. The refusals and a failed check are thrown as an Exception whose text names
 * the file in quotes.
 */
#include "streams.h"

#include <algorithm>
#include <climits>

#include "errors.h"
#include "paths.h"

namespace dpg::selvik {

void RefuseUnwritableVideo(const TVideoIndexer& index, const TDPGVersion& version,
                           const std::string& path, std::uint64_t offset) {
  // Told as soon as the index shows a fault, or once the video is read.
  const std::string file = QuotedPath(path).append(": ");
  // The count is compared as an unsigned 64-bit number, so 2147483648 pictures are refused before
  // they could wrap in a signed 32-bit field.
  if (index.offset_overflow() || index.pictures() > static_cast<std::uint64_t>(INT32_MAX))
    throw Exception(file + "the video is too large for a DPG file's 32-bit fields.");
  // The index counts from the video's first byte, so offset is added to give a place in the file:
  // an empty group at 100 in a video that begins at byte 36 is reported as byte 136.
  if (version.has_gop_list && index.empty_group())
    throw Exception(file + "byte " + std::to_string(offset + *index.empty_group()) +
                    ": a sequence header follows the one before it with no picture between them, "
                    "which a " + version.name + " file's GOP list can't hold.");
  if (index.pictures() == 0)
    throw Exception(file + "byte " + std::to_string(offset) + ": the video holds no picture.");
}

// Built by appending: GCC 12 warns wrongly about a concatenation here.
std::string QuotedPath(const std::string& path) {
  std::string quoted = "\"";
  return quoted.append(AbsolutePath(path)).append("\"");
}

std::string StartBytes(TFileStream& stream, std::uint64_t offset, std::size_t count) {
  std::uint8_t bytes[16] = {};
  stream.Seek(static_cast<std::int64_t>(offset), TSeekOrigin::soBeginning);
  // At most 16 bytes are read, however many are asked for, and fewer near the end of the file. The
  // stream's position is left after them.
  const std::size_t got = stream.Read(bytes, std::min(count, sizeof bytes));
  return got == 0 ? "nothing" : HexBytes(bytes, got);
}

TReplaceOptions SelvikOutput() {
  TReplaceOptions options;
  options.allow_in_place = false;
  return options;
}

TBlockProgress BlockSteps(const TStepProc& step, const TProgressProc& progress) {
  return [step, progress](const char* block, std::uint64_t done, std::uint64_t total) {
    // A done of 0 marks the start of a block, which is when its step is told. Both functions may
    // be empty, and calling an empty std::function would throw.
    if (done == 0 && step) step(std::string(block) == "audio" ? "Audio WriteData." : "Movie WriteData.");
    if (progress) progress(done, total);
  };
}

void CheckWrittenFile(const TReplacingFile& target, const TDPGContents& contents, const TWrittenDPG& written) {
  TFileStream file = target.ReadBack();
  // Findings of a lower severity don't stop the file; the first Error does.
  for (const TFinding& finding : CheckWrittenDPG(file, contents, written).findings)
    if (finding.severity == TSeverity::Error)
      throw Exception("Internal error: the file written for \"" + AbsolutePath(target.TargetPath()) +
                      "\" fails its check, so it was not kept: " + finding.message + " [" + finding.id + "]");
}

}  // namespace dpg::selvik
