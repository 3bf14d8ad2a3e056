// What the fuzz targets share: a private scratch folder per process, and
// the check that aborts with a message when a property fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace dpg::fuzz {

// A folder of this process's own, made on first use, removed at exit.
const std::string& ScratchFolder();

// Empties the scratch folder.
void ClearScratchFolder();

inline void Check(bool property, const char* what) {
  if (property) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

}  // namespace dpg::fuzz
