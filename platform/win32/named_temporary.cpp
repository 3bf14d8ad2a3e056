#include "named_temporary.h"

#include <windows.h>

#include <cstdint>

#include "syscalls.h"
#include "temp_name.h"
#include "unicode.h"

namespace dpg::win32 {
namespace {

// A temporary this old that nobody holds open was left by a run that died.
// (A younger one may be a run's that has closed it and is about to move it.)
constexpr std::uint64_t kStaleAfterSeconds = 60;

std::uint64_t SecondsSince(const FILETIME& time) {
  FILETIME now_time;
  GetSystemTimeAsFileTime(&now_time);
  auto ticks = [](const FILETIME& t) {
    return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  };
  const std::uint64_t now = ticks(now_time), then = ticks(time);
  return now > then ? (now - then) / 10'000'000 : 0;
}

}  // namespace

void RemoveStaleTemporaries(const std::string& folder) {
  WIN32_FIND_DATAW entry;
  const std::wstring wide_folder = Widen(folder);
  HANDLE listing = FindFirstFileExW((wide_folder + L"*").c_str(), FindExInfoBasic, &entry,
                                    FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) return;
  do {
    if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        !IsTempName(Narrow(entry.cFileName)) ||
        SecondsSince(entry.ftLastWriteTime) < kStaleAfterSeconds)
      continue;
    // A live run's temporary is open without delete sharing: this fails.
    Sys().DeleteFileW((wide_folder + entry.cFileName).c_str());
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
}

}  // namespace dpg::win32
