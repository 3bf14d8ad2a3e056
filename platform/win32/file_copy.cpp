// The byte-range copy on Windows: ReadFile and WriteFile through one buffer
// of bounded size.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "errors.h"
#include "file_copy.h"
#include "syscalls.h"

namespace dpg {

namespace {

// A range of 2.5 MiB goes through in pieces of 1, 1 and 0.5 MiB if the reads come back full. Only
// the source is positioned; the target is written from where its handle stands. With length 0 the
// source is still moved, but nothing is read or written.
void CopyThroughBuffer(TFileStream& source, std::uint64_t offset, TReplacingFile& target,
                       std::uint64_t length, const TCopyInspector* inspect,
                       const TCopyProgress& progress) {
  constexpr std::uint64_t kChunk = 1 << 20;
  std::vector<char> buffer(static_cast<std::size_t>(std::min(length, kChunk)));
  source.Seek(static_cast<std::int64_t>(offset), TSeekOrigin::soBeginning);
  std::uint64_t copied = 0;
  while (copied < length) {
    const auto want = static_cast<std::size_t>(std::min(length - copied, kChunk));
    const std::size_t got = source.Read(buffer.data(), want);
    // The range reaches past the end of the source: an error, not a shorter copy.
    if (got == 0) throw EReadError(source.FileName(), TFileErrc::EndOfFile);
    // The inspector gets the bytes really read, before they are written.
    if (inspect) (*inspect)(reinterpret_cast<const std::uint8_t*>(buffer.data()), got);
    for (std::size_t written = 0; written < got;) {
      DWORD n = 0;
      if (!win32::Sys().WriteFile(target.File().Get(), buffer.data() + written, static_cast<DWORD>(got - written),
                     &n, nullptr))
        throw EWriteError(target.TargetPath(), static_cast<int>(GetLastError()));
      // A write that succeeds with no bytes would otherwise keep this loop going forever.
      if (n == 0) throw EWriteError(target.TargetPath(), ERROR_WRITE_FAULT);
      written += n;
    }
    copied += got;
    // The running total, reported once the whole piece has been written.
    if (progress) progress(copied);
  }
}

}  // namespace

void CopyFileBytes(TFileStream& source, std::uint64_t offset, TReplacingFile& target,
                   std::uint64_t length, const TCopyProgress& progress) {
  CopyThroughBuffer(source, offset, target, length, nullptr, progress);
}

// The target is not read back here: the caller reads it after the copy.
void CopyFileBytesInspected(TFileStream& source, std::uint64_t offset, TReplacingFile& target,
                            std::uint64_t length, const TCopyInspector& inspect,
                            const TCopyInspector& /*read_back*/, const TCopyProgress& progress) {
  CopyThroughBuffer(source, offset, target, length, &inspect, progress);
}

}  // namespace dpg
