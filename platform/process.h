// Process-wide set-up of the programs, made once before anything else runs.
#pragma once

namespace dpg {

// Signals: a write past the file-size limit or into a closed pipe fails as
// an error of that write instead of killing the process; an interrupt,
// hang-up, quit or terminate signal first removes a half-written temporary
// file, then ends the process as the signal would.
void InitializeProcess();

// Ends the process as console filters end when their reader has gone: on
// POSIX killed by SIGPIPE, as with the signal's default action, so a shell
// sees the usual status; on Windows quietly, with status 0.
[[noreturn]] void EndForClosedOutput();

}  // namespace dpg
