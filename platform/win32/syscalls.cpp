/*
 * Builds the table of real Windows file calls once and hands out a changeable copy of it.
 */
#include "syscalls.h"

namespace dpg::win32 {

const TSysCalls& RealSysCalls() {
  static const TSysCalls calls = {::CreateFileW, ::ReadFile,    ::WriteFile,
                                  ::CloseHandle, ::MoveFileExW, ::DeleteFileW};
  return calls;
}

TSysCalls& Sys() {
  static TSysCalls calls = RealSysCalls();
  return calls;
}

}  // namespace dpg::win32
