// Path and command-line routines.  Paths are byte strings in the system's
// encoding, used as given: never expanded or normalised.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dpg {

// Which characters separate folders, and which bytes can start a double-byte
// character (so that the byte after one is never taken for a separator or a
// full stop).
struct TPathRules {
  enum class Kind { Posix, Windows };
  Kind kind = Kind::Posix;
  int code_page = 0;  // Windows only: 932, 936, 949 or 950 are double-byte

  static TPathRules Posix() { return {Kind::Posix, 0}; }
  static TPathRules Windows(int code_page = 1252) { return {Kind::Windows, code_page}; }

  bool IsLeadByte(unsigned char byte) const;
};

// The rules of the system the programs run on: "/" separates folders.
inline constexpr TPathRules kSystemPathRules{};

// True when the byte at index is the second half of a double-byte character.
bool IsTrailByte(std::string_view path, std::size_t index, const TPathRules& rules);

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

// The first non-empty argument after the program's own path, or the empty
// text.  (An argument given as an empty pair of quotes is skipped.)
std::string FirstParam(const std::vector<std::string>& args);

}  // namespace dpg
