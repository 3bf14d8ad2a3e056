// The named temporaries of ours on POSIX, where a file system has no
// unnamed files (or /proc is missing) and for the intermediate files a
// library opens by name.  Each is locked from the moment it has its name
// until its run lets it go; the lock goes with the run, however the run
// ends (a SIGKILL included), so a temporary nobody holds locked is one whose
// run is gone, whatever process has taken that run's number since.
#pragma once

#include <string>

#include "file_descriptor.h"

namespace dpg::posix {

// Removes from folder (a descriptor of it; O_PATH will do) the temporaries
// whose runs are gone: regular files of the user's with a name of ours
// that nobody holds locked.  A link is never followed, and another user's
// file (in a shared folder such as /tmp) is left alone.
void RemoveStaleTemporaries(int folder);

// Makes a new temporary with a name of ours in folder, readable only by
// its owner, and holds lock (LOCK_SH or LOCK_EX) on it through file.
// Returns 0, or the errno of the failure (EEXIST when no free name was
// found).
int CreateNamedTemporary(int folder, int lock, TFileDescriptor& file, std::string& name);

// Marks a temporary that has no name yet as in use, so that the clean-up
// passes over it once it has one.
void HoldTemporary(int fd);

// Tells that the temporary held through fd (made or marked above) is let
// go: called before its descriptor is closed.  fd may be -1.
void ReleaseTemporary(int fd);

}  // namespace dpg::posix
