// The check of a DPG file against its own contents: is the header sound,
// do its blocks lie where it says, are they what they should be (MPEG
// audio Layer II, MPEG-1 video), and does the GOP list match the video.
// Each block is streamed once, in pieces of bounded size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dpg_format.h"
#include "video_index.h"

namespace dpg {

enum class TSeverity {
  Error,    // a player or korvan will fail
  Warning,  // suspicious
  Info,     // a fact worth knowing
};
const char* SeverityName(TSeverity severity);

struct TFinding {
  TSeverity severity;
  std::string id;                       // short and stable, e.g. "audio-shifted"
  std::optional<std::uint64_t> offset;  // the byte of the file it concerns
  std::string message;                  // one plain sentence
};

struct TCheckResult {
  std::uint64_t file_size = 0;  // the real size
  std::int32_t header_id = 0;   // 0 when no header of a known version was read
  const TDPGVersion* version = nullptr;  // the version of header_id
  TDPGHeader header;
  std::vector<TFinding> findings;

  bool HasErrors() const;
};

// The video block of the file checked as a caller has read it already.
struct TKnownVideo {
  std::uint64_t size = 0;  // bytes
  const TVideoIndexer* index = nullptr;  // of the block's bytes in this file
};

struct TCheckOptions {
  // The video block's index, made by the caller from this file's bytes:
  // the check takes its pictures and sequence headers from here instead of
  // scanning the block again, and reads of the block only its start.  The
  // header, the layout, the audio and the GOP list are checked as always.
  std::optional<TKnownVideo> known_video;
  // False: of the video block only its start is read, for a caller that
  // reads the rest itself (its pictures and sequence headers, and the GOP
  // list against them, are not checked then).
  bool scan_video = true;
};

// Checks the file at path, which it opens once and reads without locking
// it: a file that another program splits or checks is checked too.  A file
// that can't be read gives the finding "cannot-read"; no error leaves the
// check.  Memory stays bounded whatever the file holds.
TCheckResult CheckDPGFile(const std::string& path, const TCheckOptions& options = {});
// The same for a file that is open already (one not yet named, say).
TCheckResult CheckDPGStream(TFileStream& stream, const TCheckOptions& options = {});

// How many findings of one kind the check lists before it only counts them.
inline constexpr int kListedPerKind = 3;

}  // namespace dpg
