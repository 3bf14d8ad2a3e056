// The temporaries of ours on Windows.  A run holds each open without
// delete sharing for as long as it lives; the handle goes with the run,
// however it ends, so a temporary that can be deleted is one whose run is
// gone.
#pragma once

#include <string>

namespace dpg::win32 {

// Removes from folder (with its separator, or "") the temporaries whose
// runs are gone.  A temporary that was written in the last minute is kept:
// a run closes its output's before moving it to the output's name.
void RemoveStaleTemporaries(const std::string& folder);

}  // namespace dpg::win32
