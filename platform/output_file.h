// A file written from its start through a buffer, for a stream that a
// program makes piece by piece (the encoder's streams, into temporaries of
// their own).  Unlike the replacing output it writes straight into the file
// named.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "native_file.h"

namespace dpg {

class TOutputFile {
 public:
  // Creates the file, or empties it when it exists (EFCreateError).  The
  // path is UTF-8.
  explicit TOutputFile(const std::string& path);
  // Closes the file without writing what is buffered: Close() is the end
  // of a complete stream.
  ~TOutputFile() = default;
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  void Write(const void* data, std::size_t size);  // EWriteError
  // Writes what is buffered and closes the file (EWriteError).
  void Close();

 private:
  void Flush();

  std::string path_;
  TNativeFile file_;
  std::vector<char> buffer_;
};

// The system's part: opens path for writing, created or emptied
// (EFCreateError); writes all count bytes at the file's position
// (EWriteError naming path).
TNativeFile CreateOutputFile(const std::string& path);
void WriteNativeFile(const TNativeFile& file, const void* bytes, std::size_t count,
                     const std::string& path);

}  // namespace dpg
