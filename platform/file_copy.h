// Copying a byte range between files without holding it in memory, and
// replacing a file only once its new contents are complete.
#pragma once

#include <cstdint>
#include <string>

#include "file_stream.h"

namespace dpg {

enum class TCopyMethod {
  Fastest,        // Splice, falling back to ReadWrite (bench/copy_methods)
  CopyFileRange,  // in-kernel copy, through a small internal pipe on ext4
  SendFile,       // in-kernel copy through the page cache
  Splice,         // in-kernel copy through a 1 MiB pipe
  ReadWrite,      // pread/write with a 1 MiB buffer
};

// Copies length bytes from position offset of source to the current end of
// target.  A source that ends early fails with EReadError, a short write
// with EWriteError.
void CopyFileBytes(TFileStream& source, std::uint64_t offset, int target_fd,
                   const std::string& target_path, std::uint64_t length,
                   TCopyMethod method = TCopyMethod::Fastest);

// A new file that takes the place of target_path only on Commit(): the bytes
// go into a temporary file beside the target, created exclusively with the
// permissions a plain create would give, and renamed over the target at the
// end.  Until then an existing target keeps its contents; a temporary file
// that is not committed is removed.  A target that is the source file (same
// device and inode), that another program holds locked, or that could not be
// replaced by a plain create, is refused with EFCreateError.
class TReplacingFile {
 public:
  TReplacingFile(const std::string& target_path, int source_fd);
  ~TReplacingFile();
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  int Handle() const { return temp_fd_; }
  const std::string& TargetPath() const { return target_path_; }
  void Commit();

 private:
  void CheckExistingTarget(int source_fd);
  void CreateTemporary();

  std::string target_path_;    // as given, for messages
  std::string replaced_path_;  // the file that is replaced (links followed)
  std::string temp_path_;
  int target_fd_ = -1;         // holds the lock on an existing target
  int temp_fd_ = -1;
  int existing_mode_ = -1;
  bool committed_ = false;
};

}  // namespace dpg
