// Replacing a file only once its new contents are complete, and copying a
// byte range into it without holding the range in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file_stream.h"

namespace dpg {

// A new file that takes the place of target_path on Commit().
//
// The new contents are written where no other program can see them (an
// unnamed file, or a temporary file beside the target readable only by its
// owner).  Only once they have the target's name do they get their final
// access: an existing target's permissions, group (where the user may give
// it) and ACL; else those of a plain create.  Either way others get no more
// than the source gives them, and a group that is not the source's gets
// what others get; with further sources (a file made of several), the
// same holds for each of them.  Until then an existing target keeps its contents; on
// failure nothing is left behind.
//
// The target is refused with EFCreateError when it is the source file,
// when another program holds it locked, when it is no regular file, or when
// it is a link or file in a shared (sticky, world-writable) folder that the
// user may not follow or rename over: another user's, planted there.
// Other links are followed as a plain create follows them.
//
// When the target's folder cannot be written but the target itself can,
// the target is written in place (truncated, then filled) unless the
// options forbid it.  Only then can a failure leave it part-written.
struct TReplaceOptions {
  // Written in place when the folder takes no new file; else that fails
  // with the folder's reason (EFCreateError), the target untouched.
  bool allow_in_place = true;
  // The target may be the source itself.  The source's stream, held by the
  // caller, keeps the old contents readable until Commit(); the file is not
  // locked again (the caller's stream holds it), is never written in place,
  // and the caller closes that stream before Commit() (Windows can't move a
  // file over one that is open).
  bool may_replace_source = false;
  // Further files whose contents go into the new file, held open by the
  // caller while the constructor runs: the new file's access is limited by
  // each of them as by the source, and none of them may be the target.
  // (On Windows, where outputs take their folder's access, only the latter.)
  std::vector<const TFileStream*> more_sources = {};
};

class TReplacingFile {
 public:
  TReplacingFile(const std::string& target_path, const TFileStream& source,
                 const TReplaceOptions& options = {});
  ~TReplacingFile();
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  // Where the bytes go until Commit().
  const TNativeFile& File() const;
  // The new contents for reading, once they are written and before they
  // take the target's name, so they can be checked first.  The stream
  // shares the file's position with File(): write nothing after reading.
  TFileStream ReadBack() const;
  const std::string& TargetPath() const { return target_path_; }
  // Links the new contents in under the target's name (EWriteError), then
  // gives them their access (EAccessError: the new contents are in place,
  // private).
  void Commit();

 public:
  struct TState;  // the system's own

 private:
  void CreateTemporary();
  std::string target_path_;
  TReplaceOptions options_;
  std::unique_ptr<TState> state_;
};

// Told the number of bytes copied so far, after each piece.
using TCopyProgress = std::function<void(std::uint64_t copied)>;

// Copies length bytes from position offset of source to the current end of
// target.  A source that ends early fails with EReadError, a short or
// failed write with EWriteError.
void CopyFileBytes(TFileStream& source, std::uint64_t offset, TReplacingFile& target,
                   std::uint64_t length, const TCopyProgress& progress = {});

// Told each piece of a copy while it is in memory, in order.
using TCopyInspector = std::function<void(const std::uint8_t* data, std::size_t size)>;

// CopyFileBytes through a buffer of bounded size, showing inspect every
// piece of the source before it is written: for a caller that must see the
// bytes it copies (a scan of a stream while it is copied), which then are
// read once, not twice.  read_back, when given, is shown the target's
// bytes as read back from it once written, while they are still in the
// page cache: what the copy really put there.  It is told fewer than
// length bytes when the target holds fewer, or can't be read back during
// the copy (a target opened for writing only; on Windows, never): the
// caller then reads the rest itself.  Both are told from one thread, which
// need not be the caller's.
void CopyFileBytesInspected(TFileStream& source, std::uint64_t offset, TReplacingFile& target,
                            std::uint64_t length, const TCopyInspector& inspect,
                            const TCopyInspector& read_back = {}, const TCopyProgress& progress = {});

// Writes count bytes of memory to the current end of target (EWriteError).
void WriteFileBytes(TReplacingFile& target, const void* bytes, std::size_t count);

// Writes count bytes of memory at position of target, over what is there
// (a header filled in once the rest is written); later writes still go to
// the current end (EWriteError).
void WriteFileBytesAt(TReplacingFile& target, std::uint64_t position, const void* bytes,
                      std::size_t count);

}  // namespace dpg
