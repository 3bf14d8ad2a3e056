/*
 * Collects small writes in memory and hands them to the file in larger blocks, in the order they
 * came.
 */
#include "output_file.h"

#include "errors.h"

namespace dpg {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;

}  // namespace

TOutputFile::TOutputFile(const std::string& path) : path_(path), file_(CreateOutputFile(path)) {
  buffer_.reserve(kBufferSize);
}

void TOutputFile::Write(const void* data, std::size_t size) {
  // Flushing first keeps the order, since a block of 65536 bytes or more bypasses the buffer. With
  // 60000 bytes held, 6000 more would exceed 65536 and flush.
  if (buffer_.size() + size > kBufferSize) Flush();
  if (size >= kBufferSize) {
    WriteNativeFile(file_, data, size, path_);
    return;
  }
  const auto* bytes = static_cast<const char*>(data);
  buffer_.insert(buffer_.end(), bytes, bytes + size);
}

void TOutputFile::Flush() {
  if (!buffer_.empty()) WriteNativeFile(file_, buffer_.data(), buffer_.size(), path_);
  buffer_.clear();
}

void TOutputFile::Close() {
  Flush();
  if (const auto error = file_.Close()) throw EWriteError(path_, static_cast<int>(error));
}

}  // namespace dpg
