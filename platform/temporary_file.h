// A private temporary file beside another file, for intermediate results
// that a program writes with its own means (a library that takes a path).
// Named like the replacing output's temporaries, so that a later run in the
// folder removes it should this one be killed (making one removes those
// that gone runs left there); readable only by its owner; removed when the
// object goes, and on POSIX by a fatal signal.  While it lives, the file is
// held (locked on POSIX, open without delete sharing on Windows), which
// keeps the clean-up of gone runs' temporaries away from it.
#pragma once

#include <string>

#include "native_file.h"

namespace dpg {

class TTemporaryFile {
 public:
  // Creates it in the folder of beside; a failure is an EFCreateError that
  // names error_path (the file the user asked for).
  TTemporaryFile(const std::string& beside, const std::string& error_path);
  ~TTemporaryFile();
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  const std::string& Path() const { return path_; }  // UTF-8, like every path

 private:
  std::string path_;
  TNativeFile file_;
  int signal_slot_ = -1;  // its place in the clean-up on a fatal signal (POSIX)
};

}  // namespace dpg
