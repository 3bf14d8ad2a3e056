// A private temporary file beside another file, for intermediate results
// that a program writes with its own means (a library that takes a path).
// Named like the replacing output's temporaries, so a later run removes it
// should this one be killed; readable only by its owner; removed when the
// object goes, and by a fatal signal.  (Built for POSIX only: what needs it,
// the encoder, is not built for Windows.)
#pragma once

#include <string>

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
  int fd_ = -1;      // held open (and locked) while it lives
  int handle_ = -1;  // its place in the signal's clean-up
};

}  // namespace dpg
