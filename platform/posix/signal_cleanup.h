// The one temporary file that a fatal signal removes before the process
// dies of it.
#pragma once

#include <string>

namespace dpg::posix {

// From now on a fatal signal removes name in the folder dirfd.
void ArmRemovalOnSignal(int dirfd, const std::string& name);
void DisarmRemovalOnSignal();

}  // namespace dpg::posix
