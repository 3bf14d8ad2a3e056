// A file opened for one operation, closed by its destructor on every exit.
//
// Linux has no share modes; they are emulated between cooperating programs
// with advisory flock() locks taken without waiting: exclusive for the
// no-sharing modes, shared for deny-write, none for deny-none.  A lock that another program
// holds makes the open fail like any other open error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "native_file.h"

namespace dpg {

inline constexpr std::uint16_t fmOpenRead = 0x0000;        // read, no sharing
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;  // others may read
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;   // others may read and write; no lock

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// What tells one file from every other on its system while it is open:
// device and inode number on POSIX, volume serial number and file index on
// Windows.  Two opens of a name gave the same file when their identities
// are equal.
struct TFileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const TFileIdentity&) const = default;
};

class TFileStream {
 public:
  // Opens an existing file (EFOpenError).  Paths are UTF-8.
  TFileStream(const std::string& path, std::uint16_t mode);
  // A stream over a file that is open already; path names it in messages.
  TFileStream(const std::string& path, TNativeFile file);

  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin);
  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  std::int64_t Size();

  // Reads up to count bytes; fewer only at the end of the file.
  std::size_t Read(void* buffer, std::size_t count);
  // Reads exactly count bytes or fails with EReadError.
  void ReadBuffer(void* buffer, std::size_t count);

  // The open file's identity (EReadError when the system can't tell it).
  TFileIdentity Identity() const;
  const TNativeFile& File() const { return file_; }
  const std::string& FileName() const { return path_; }

 private:
  std::string path_;
  TNativeFile file_;
};

}  // namespace dpg
