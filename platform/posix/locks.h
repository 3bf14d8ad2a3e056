// The advisory locks that stand in for Windows' share modes.
#pragma once

#include <cerrno>
#include <system_error>

#include "errors.h"

namespace dpg::posix {

// The error of a failed flock(): a lock held elsewhere means "in use".
inline std::error_code LockError(int error) {
  return error == EWOULDBLOCK ? make_error_code(TFileErrc::InUse) : SystemError(error);
}

}  // namespace dpg::posix
