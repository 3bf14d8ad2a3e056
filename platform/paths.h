// Path and command-line routines.  Paths are UTF-8 text, used as given:
// never expanded or normalised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dpg {

// Which characters separate folders: "/" on POSIX; "\\", "/" and the drive's
// ":" on Windows.  Paths are UTF-8, whose multi-byte characters never hold
// a byte that could be taken for a separator or a full stop.
struct TPathRules {
  enum class Kind { Posix, Windows };
  Kind kind = Kind::Posix;

  static constexpr TPathRules Posix() { return {Kind::Posix}; }
  static constexpr TPathRules Windows() { return {Kind::Windows}; }
};

}  // namespace dpg

// kSystemPathRules: the rules of the system the programs run on.
#include "system_paths.h"

namespace dpg {

// The path with its extension (from the last full stop after the last folder
// separator) replaced by extension, or extension appended when it has none.
std::string ChangeFileExt(std::string_view path, std::string_view extension,
                          const TPathRules& rules = kSystemPathRules);

// The extension including its full stop, or the empty text.
std::string ExtractFileExt(std::string_view path, const TPathRules& rules = kSystemPathRules);

// The characters after the last folder separator, or the whole path.
std::string ExtractFileName(std::string_view path, const TPathRules& rules = kSystemPathRules);

// True only for an existing regular file (links followed); never throws.
bool FileExists(const std::string& path);

// The size of the file in bytes, or 0 when it cannot be told; never throws.
std::uint64_t FileSizeOrZero(const std::string& path);

// Fails with EFOpenError when path names something that is there but is
// no regular file (a FIFO, a device, a socket, a folder; links followed),
// telling by its name alone: opening a FIFO would wait for a writer.  A
// path that names nothing passes, for its open to say so.
void RefuseNonRegularFile(const std::string& path);

// The first non-empty argument after the program's own path, or the empty
// text.  (An argument given as an empty pair of quotes is skipped.)
std::string FirstParam(const std::vector<std::string>& args);

}  // namespace dpg
