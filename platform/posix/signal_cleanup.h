// The one temporary file that a fatal signal removes before the process
// dies of it.
#pragma once

#include <string>

namespace dpg::posix {

// From now on a fatal signal removes name in the folder dirfd.
void ArmRemovalOnSignal(int dirfd, const std::string& name);
void DisarmRemovalOnSignal();

// Besides that one, up to kMaxHeldTemporaries files that a fatal signal
// removes by path (any thread may arm one).  Returns the handle that
// disarms it, or -1 when all places are taken (the file then stays for a
// later run's clean-up).
inline constexpr int kMaxHeldTemporaries = 32;
int ArmPathRemovalOnSignal(const std::string& path);
void DisarmPathRemovalOnSignal(int handle);

}  // namespace dpg::posix
