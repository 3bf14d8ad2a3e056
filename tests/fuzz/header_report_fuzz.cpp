// The header reader and the report on arbitrary file contents: no crash,
// only the platform's errors, and a report that depends on the header's
// bytes (and the file's name and size) alone.
#include <cstddef>
#include <cstdint>
#include <string>

#include "_dpg_const.h"
#include "dpg_fixture.h"
#include "errors.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kLongestHeader = 48;

// The report, or the error's message.
std::string ReportOrError(const std::string& path) {
  try {
    return dpg::MakeDPGReport(path);
  } catch (const dpg::Exception& e) {
    return std::string("error: ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using dpg::fuzz::Check;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string folder = dpg::fuzz::ScratchFolder();
  dpg::fixture::WriteFile(folder + "/a.dpg", bytes);
  const std::string report = ReportOrError(folder + "/a.dpg");

  // The same header followed by other bytes gives the same report.
  std::string other = bytes;
  for (std::size_t i = kLongestHeader; i < other.size(); ++i) other[i] = static_cast<char>(~other[i]);
  dpg::fixture::WriteFile(folder + "/b.dpg", other);
  std::string report_b = ReportOrError(folder + "/b.dpg");
  // The name and path are the only difference.
  for (std::size_t at; (at = report_b.find("b.dpg")) != std::string::npos;)
    report_b.replace(at, 5, "a.dpg");
  Check(report == report_b, "the report depends on bytes after the header");

  // A report is CR LF lines, or one of the one-line answers, or an error.
  const bool answered = report == dpg::kNoDPGFile || report.starts_with("error: ") ||
                        (report.starts_with("DPGFilename=a.dpg\r\n") && report.ends_with("\r\n"));
  Check(answered, "the report has an unexpected form");
  return 0;
}
