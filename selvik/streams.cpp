#include "streams.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "errors.h"
#include "piece_reader.h"

namespace dpg::selvik {

TVideoIndexer IndexVideo(TFileStream& stream, std::uint64_t offset, std::uint64_t size,
                         const TProgressProc& progress) {
  TVideoIndexer indexer;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, size)));
  stream.Seek(static_cast<std::int64_t>(offset), TSeekOrigin::soBeginning);
  for (std::uint64_t done = 0; done < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, size - done));
    stream.ReadBuffer(buffer.data(), want);
    indexer.Feed(buffer.data(), want);
    done += want;
    if (progress) progress(done, size);
  }
  return indexer;
}

void RefuseUnwritableVideo(const TVideoIndexer& index, const TDPGVersion& version,
                           const std::string& path, std::uint64_t offset) {
  const std::string file = QuotedPath(path).append(": ");
  if (index.pictures() == 0)
    throw Exception(file + "byte " + std::to_string(offset) + ": the video holds no picture.");
  if (index.offset_overflow() || index.pictures() > static_cast<std::uint64_t>(INT32_MAX))
    throw Exception(file + "the video is too large for a DPG file's 32-bit fields.");
  if (!version.has_gop_list || !index.empty_group()) return;
  throw Exception(file + "byte " + std::to_string(offset + *index.empty_group()) +
                  ": a sequence header follows the one before it with no picture between them, "
                  "which a " + version.name + " file's GOP list can't hold.");
}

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
    if (!frame) {
      chain.broken = position;
      break;
    }
    if (position + frame->length > end) {
      chain.cut = position;
      break;
    }
    if (frame->sample_rate != first->sample_rate && !chain.rate_change) {
      chain.rate_change = position;
      chain.other_rate = frame->sample_rate;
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

// Built by appending: GCC 12 warns wrongly about a concatenation here.
std::string QuotedPath(const std::string& path) {
  std::string quoted = "\"";
  return quoted.append(AbsolutePath(path)).append("\"");
}

std::string StartBytes(TFileStream& stream, std::uint64_t offset, std::size_t count) {
  std::uint8_t bytes[16] = {};
  stream.Seek(static_cast<std::int64_t>(offset), TSeekOrigin::soBeginning);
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
    if (done == 0 && step) step(std::string(block) == "audio" ? "Audio WriteData." : "Movie WriteData.");
    if (progress) progress(done, total);
  };
}

void CheckWrittenFile(const TReplacingFile& target, const TDPGContents& written, const TDPGLayout& layout,
                      const TVideoIndexer& index) {
  TCheckOptions options;
  options.known_video = TKnownVideo{written.video.size, &index};
  TFileStream contents = target.ReadBack();
  const TCheckResult result = CheckDPGStream(contents, options);
  auto fail = [&](const std::string& what) {
    throw Exception("Internal error: the file written for \"" + AbsolutePath(target.TargetPath()) +
                    "\" fails its check, so it was not kept: " + what);
  };
  for (const TFinding& finding : result.findings)
    if (finding.severity == TSeverity::Error) fail(finding.message + " [" + finding.id + "]");
  if (result.version != written.version ||
      EncodeHeader(*written.version, result.header) != EncodeHeader(*written.version, written.header))
    fail("its header is not the one written.");
  if (result.file_size != layout.file_size)
    fail("it has " + std::to_string(result.file_size) + " bytes, not the " +
         std::to_string(layout.file_size) + " it was written with.");
}

}  // namespace dpg::selvik
