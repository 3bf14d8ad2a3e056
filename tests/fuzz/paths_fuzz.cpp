// The path routines on arbitrary bytes, under the POSIX and the Windows
// rules: an output name keeps the input's folder, and the parts of a path
// put it back together.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using dpg::fuzz::Check;
  const std::string path(reinterpret_cast<const char*>(data), size);
  for (const dpg::TPathRules& rules : {dpg::TPathRules::Posix(), dpg::TPathRules::Windows()}) {
    const std::string name = dpg::ExtractFileName(path, rules);
    const std::string extension = dpg::ExtractFileExt(path, rules);
    Check(path.ends_with(name), "the file name is no suffix of the path");
    Check(name.ends_with(extension), "the extension is no suffix of the file name");
    Check(extension.empty() || extension.front() == '.', "the extension has no full stop");

    const std::string output = dpg::ChangeFileExt(path, ".m1v", rules);
    const std::string folder = path.substr(0, path.size() - name.size());
    Check(output.starts_with(folder), "the output is not in the input's folder");
    Check(output == path.substr(0, path.size() - extension.size()) + ".m1v",
          "the output is not the input with its extension replaced");
    Check(dpg::ExtractFileName(output, rules) ==
              name.substr(0, name.size() - extension.size()) + ".m1v",
          "the output's name is not the input's with the new extension");
  }
  return 0;
}
