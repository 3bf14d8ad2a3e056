// File streams on Windows, with the real share modes: fmOpenRead lets no
// other program open the file, fmShareDenyWrite lets others read it only,
// fmShareDenyNone lets them read, write and delete it.
#include <windows.h>

#include <algorithm>

#include "errors.h"
#include "file_stream.h"
#include "syscalls.h"
#include "unicode.h"

namespace dpg {
namespace {

using win32::THandle;

int LastError() { return static_cast<int>(GetLastError()); }

// fmShareDenyNone is tested first and wins if both bits are set. With neither bit the share mode
// is 0.
DWORD ShareMode(std::uint16_t mode) {
  if (mode & fmShareDenyNone) return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  return mode & fmShareDenyWrite ? FILE_SHARE_READ : 0;
}

THandle Open(const std::string& path, std::uint16_t mode) {
  HANDLE handle = win32::Sys().CreateFileW(win32::Widen(path).c_str(), GENERIC_READ, ShareMode(mode),
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null.
  if (handle == INVALID_HANDLE_VALUE) throw EFOpenError(path, LastError());
  return THandle(handle);
}

}  // namespace

TFileStream::TFileStream(const std::string& path, std::uint16_t mode)
    : path_(path), file_(Open(path, mode)) {}

// Takes over a handle that is already open. TReplacingFile::ReadBack passes a duplicate, which
// shares its file position with the original handle, so a reader must Seek before it reads from
// the start.
TFileStream::TFileStream(const std::string& path, TNativeFile file)
    : path_(path), file_(std::move(file)) {}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const DWORD method = origin == TSeekOrigin::soBeginning ? FILE_BEGIN
                       : origin == TSeekOrigin::soCurrent ? FILE_CURRENT
                                                           : FILE_END;
  LARGE_INTEGER distance, position;
  distance.QuadPart = offset;
  // A position past the end is accepted, and a Read there returns 0; one before the start fails.
  if (!SetFilePointerEx(file_.Get(), distance, &position, method))
    throw EReadError(path_, LastError());
  return position.QuadPart;
}

std::int64_t TFileStream::Size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file_.Get(), &size)) throw EReadError(path_, LastError());
  return size.QuadPart;
}

// Loops until count bytes are in, so a short result means the end of the file. A call asks for at
// most 1 GiB because ReadFile counts in a DWORD: 2.5 GiB takes at least three calls.
std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    DWORD got = 0;
    if (!win32::Sys().ReadFile(file_.Get(), bytes + done, want, &got, nullptr)) throw EReadError(path_, LastError());
    if (got == 0) break;
    done += got;
  }
  return done;
}

TFileIdentity TFileStream::Identity() const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file_.Get(), &info)) throw EReadError(path_, LastError());
  // The high half is widened before the shift: high 1 and low 2 give 0x100000002.
  return {info.dwVolumeSerialNumber,
          std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

void TFileStream::ReadBuffer(void* buffer, std::size_t count) {
  // Bytes read before the end was met are already in buffer, and the position has moved past them.
  if (Read(buffer, count) != count) throw EReadError(path_, TFileErrc::EndOfFile);
}

}  // namespace dpg
