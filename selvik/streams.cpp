#include "streams.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "errors.h"

namespace dpg::selvik {
namespace {

constexpr std::size_t kPiece = 1 << 20;

// Reads small pieces of a range in order, refilling its buffer as the
// position moves past it.
class TForwardReader {
 public:
  TForwardReader(TFileStream& stream, std::uint64_t end) : stream_(stream), end_(end) {}

  // The count bytes at position, or nullptr when they pass the end.
  const std::uint8_t* At(std::uint64_t position, std::size_t count) {
    if (position + count > end_) return nullptr;
    if (position < start_ || position + count > start_ + size_) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end_ - position));
      buffer_.resize(std::max(want, count));
      stream_.Seek(static_cast<std::int64_t>(position), TSeekOrigin::soBeginning);
      start_ = position;
      size_ = stream_.Read(buffer_.data(), want);
      if (size_ < count) return nullptr;
    }
    return buffer_.data() + (position - start_);
  }

 private:
  TFileStream& stream_;
  std::uint64_t end_;
  std::uint64_t start_ = 0;
  std::size_t size_ = 0;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

TVideoIndexer IndexVideo(TFileStream& stream, std::uint64_t offset, std::uint64_t size,
                         const TProgressProc& progress) {
  TVideoIndexer indexer;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size)));
  stream.Seek(static_cast<std::int64_t>(offset), TSeekOrigin::soBeginning);
  for (std::uint64_t done = 0; done < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - done));
    stream.ReadBuffer(buffer.data(), want);
    indexer.Feed(buffer.data(), want);
    done += want;
    if (progress) progress(done, size);
  }
  return indexer;
}

void RefuseUnwritableVideo(const TVideoIndexer& index, const TDPGVersion& version,
                           const std::string& path, std::uint64_t offset) {
  std::string file = "\"";
  file.append(AbsolutePath(path)).append("\": ");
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
  TForwardReader reader(stream, end);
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
  TForwardReader reader(stream, end);
  for (std::uint64_t position = begin; position + 4 <= end; ++position) {
    const std::uint8_t* bytes = reader.At(position, 4);
    if (bytes == nullptr) break;
    if (mpeg::ParseLayer2Frame(bytes)) return position;
  }
  return std::nullopt;
}

std::string StartBytes(TFileStream& stream, std::uint64_t offset, std::size_t count) {
  std::uint8_t bytes[16] = {};
  stream.Seek(static_cast<std::int64_t>(offset), TSeekOrigin::soBeginning);
  const std::size_t got = stream.Read(bytes, std::min(count, sizeof bytes));
  std::string text;
  char two[4];
  for (std::size_t i = 0; i < got; ++i) {
    std::snprintf(two, sizeof two, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += two;
  }
  return got == 0 ? "nothing" : text;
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

void RemoveWrittenFile(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(std::u8string(path.begin(), path.end())), ignored);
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
