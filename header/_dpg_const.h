// The DPG header: its record, its reader and the text report of it.
#pragma once

#include <cstdint>
#include <string>

namespace dpg {

struct TFileIdentity;  // file_stream.h

// The magic "DPG0", "DPG1", "DPG2" read as a little-endian 32-bit integer.
inline constexpr std::int32_t kHeaderDPG0 = 0x30475044;
inline constexpr std::int32_t kHeaderDPG1 = 0x31475044;
inline constexpr std::int32_t kHeaderDPG2 = 0x32475044;

// A DPG header in memory.  Callers zero-fill it; fields that the file's
// version does not carry stay 0.
struct TDPGHeader {
  std::int32_t TotalFrame = 0;
  double FramePerSec = 0.0;  // raw fixed point with 8 fraction bits / 256
  std::int32_t SoundRate = 0;
  std::int32_t SoundChannels = 0;  // 0: MPEG-1 Audio Layer II, else channels
  std::int32_t AudioDataStart = 0;
  std::int32_t AudioDataSize = 0;
  std::int32_t MovieDataStart = 0;
  std::int32_t MovieDataSize = 0;
  std::int32_t GOPListDataStart = 0;  // DPG2 only
  std::int32_t GOPListDataSize = 0;   // DPG2 only
  std::int32_t PixelFormat = 0;       // DPG0 files count as 3

  bool operator==(const TDPGHeader&) const = default;
};

// Reads the header of the file at path into header and returns its HeaderID,
// or 0 (header untouched) when the file does not start with a known magic.
// FileSize receives the low 32 bits of the file's length as soon as the file
// is open.  Fails with EFOpenError when the file cannot be opened or another
// program holds it, and with EReadError when it ends inside the header.
// identity, when given, receives the identity of the file that was read.
std::int32_t ReadDPGHeader(TDPGHeader& header, const std::string& path, std::int32_t& FileSize,
                           TFileIdentity* identity = nullptr);

// The two one-line results of MakeDPGReport.
inline constexpr const char* kFileNotFound = "file not found.";
inline constexpr const char* kNoDPGFile = "Error. no DPG file.";

// The play time in seconds and minutes, in extended precision.  A frame
// rate of 0 fails with EZeroDivide, or EInvalidOp when there are no frames
// either.
struct TPlayTime {
  long double Seconds;
  long double Minutes;
};
TPlayTime PlayTime(const TDPGHeader& header);

const char* PixelFormatName(std::int32_t PixelFormat);

// The text report of the header of the file at path, a line each followed
// by CR LF; or kFileNotFound, or kNoDPGFile.  Errors of ReadDPGHeader and
// PlayTime pass through.
std::string MakeDPGReport(const std::string& path);

}  // namespace dpg
