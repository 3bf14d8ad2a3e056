// The temporary files that a fatal signal removes before the process dies
// of it.
#pragma once

#include <string>

namespace dpg::posix {

// Up to kMaxArmedRemovals files at a time, armed by any thread.
inline constexpr int kMaxArmedRemovals = 64;

// From now on a fatal signal removes name in the folder dirfd (AT_FDCWD:
// name is a path), which must stay open until it is disarmed.  Returns the
// handle that disarms it, or -1 when all places are taken (the file then
// stays for a later run's clean-up).
int ArmRemovalOnSignal(int dirfd, const std::string& name);
// A handle of -1 is passed over.
void DisarmRemovalOnSignal(int handle);

}  // namespace dpg::posix
