/*
 * Gives a fuzz process one temporary folder: a function-local static makes it on the first request
 * and its destructor deletes it, so runs can share the folder and empty it in between.
 */
#include "fuzz_support.h"

#include <stdlib.h>

#include <filesystem>

namespace dpg::fuzz {
namespace {

struct TScratch {
  std::string path;
  TScratch() {
    // mkdtemp replaces the X's in place, so the pattern must be writable, and path is copied from
    // it only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "dpgfuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~TScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::string& ScratchFolder() {
  static TScratch scratch;
  return scratch.path;
}

void ClearScratchFolder() {
  for (const auto& entry : std::filesystem::directory_iterator(ScratchFolder()))
    std::filesystem::remove_all(entry.path());
}

}  // namespace dpg::fuzz
