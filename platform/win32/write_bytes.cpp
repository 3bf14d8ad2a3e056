// Bytes from memory into a replacing output, for the parts of a file that
// are made rather than copied.
#include <windows.h>

#include <algorithm>

#include "errors.h"
#include "file_copy.h"
#include "syscalls.h"

namespace dpg {

void WriteFileBytes(TReplacingFile& target, const void* bytes, std::size_t count) {
  const auto* next = static_cast<const char*>(bytes);
  while (count > 0) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(count, 1 << 20));
    DWORD n = 0;
    if (!win32::Sys().WriteFile(target.File().Get(), next, want, &n, nullptr))
      throw EWriteError(target.TargetPath(), static_cast<int>(GetLastError()));
    if (n == 0) throw EWriteError(target.TargetPath(), ERROR_WRITE_FAULT);
    next += n;
    count -= n;
  }
}

void WriteFileBytesAt(TReplacingFile& target, std::uint64_t position, const void* bytes,
                      std::size_t count) {
  const HANDLE file = target.File().Get();
  const auto* next = static_cast<const char*>(bytes);
  while (count > 0) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(count, 1 << 20));
    // On a handle opened for plain (not overlapped) use, the offset makes
    // this one write positional; it also moves the file pointer.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD n = 0;
    if (!win32::Sys().WriteFile(file, next, want, &n, &at))
      throw EWriteError(target.TargetPath(), static_cast<int>(GetLastError()));
    if (n == 0) throw EWriteError(target.TargetPath(), ERROR_WRITE_FAULT);
    next += n;
    position += n;
    count -= n;
  }
  // Later writes go to the end again.
  if (!SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END))
    throw EWriteError(target.TargetPath(), static_cast<int>(GetLastError()));
}

}  // namespace dpg
