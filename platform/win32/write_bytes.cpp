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

}  // namespace dpg
