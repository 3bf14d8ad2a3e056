// selvik's repair on arbitrary file contents: no crash; a file it writes
// checks clean (else the repair fails with an internal error, a bug); a
// file it leaves alone has no error finding of its own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dpg_check.h"
#include "dpg_fixture.h"
#include "errors.h"
#include "fuzz_support.h"
#include "repair.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dpg::fuzz::ClearScratchFolder();
  const std::string path = dpg::fuzz::ScratchFolder() + "/clip.dpg";
  dpg::fixture::WriteFile(path, std::string(reinterpret_cast<const char*>(data), size));
  try {
    const auto result = dpg::selvik::RepairDPG(path, "", {});
    if (!result.written)
      dpg::fuzz::Check(!dpg::CheckDPGFile(path).HasErrors(), "a file with errors left alone");
  } catch (const dpg::Exception& e) {
    dpg::fuzz::Check(e.Message().find("Internal error") == std::string::npos, e.what());
  }
  return 0;
}
