#include <windows.h>

#include "process.h"

namespace dpg {

void InitializeProcess() {
  // A missing disk in a drive is an error of the call, not a system box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

void EndForClosedOutput() { ExitProcess(0); }

}  // namespace dpg
