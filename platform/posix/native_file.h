// The owning handle of an open file on this system.
#pragma once

#include "file_descriptor.h"

namespace dpg {
using TNativeFile = posix::TFileDescriptor;
}  // namespace dpg
