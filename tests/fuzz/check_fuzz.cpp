// brelund's check and its JSON on arbitrary file contents: no crash, only
// findings (no error leaves the check), and JSON that parses back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "brelund_modes.h"
#include "dpg_fixture.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = dpg::fuzz::ScratchFolder() + "/clip.dpg";
  dpg::fixture::WriteFile(path, std::string(reinterpret_cast<const char*>(data), size));
  const dpg::TCheckResult result = dpg::CheckDPGFile(path);
  for (const dpg::TFinding& finding : result.findings)
    dpg::fuzz::Check(!finding.id.empty() && !finding.message.empty(), "a finding without words");
  const std::string json = dpg::brelund::FileJson(path, result, true).dump();
  dpg::fuzz::Check(nlohmann::json::parse(json).is_object(), "the JSON does not parse back");
  return 0;
}
