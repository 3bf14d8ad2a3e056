// The DPG header: its record, its reader and the text report of it.
#pragma once

#include <cstdint>
#include <string>

#include "dpg_format.h"

namespace dpg {

struct TFileIdentity;  // file_stream.h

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
// PlayTime pass through.  name_escaped: control characters in the file's
// name are escaped (see EscapedText), for a report shown on a terminal;
// else the name is exactly the file's.
std::string MakeDPGReport(const std::string& path, bool name_escaped = false);

}  // namespace dpg
