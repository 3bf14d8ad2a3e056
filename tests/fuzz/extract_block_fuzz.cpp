// Block extraction from a file whose name, contents and block position come
// from the fuzzer, with the output named as korvan names it: no crash, only
// the platform's errors, and files only ever beside the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "dpg_fixture.h"
#include "errors.h"
#include "fuzz_support.h"
#include "korvan_MainWin.h"
#include "paths.h"

namespace {

std::int32_t TakeInt32(const std::uint8_t*& data, std::size_t& size) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4 && size > 0; ++i, ++data, --size) value |= std::uint32_t{*data} << (8 * i);
  return static_cast<std::int32_t>(value);
}

// A file name from the fuzzer's bytes: no folder separator, no NUL.
std::string TakeName(const std::uint8_t*& data, std::size_t& size) {
  std::size_t length = size > 0 ? std::min<std::size_t>(*data % 24, size - 1) : 0;
  if (size > 0) ++data, --size;
  std::string name(reinterpret_cast<const char*>(data), length);
  data += length;
  size -= length;
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  if (name.empty() || name == "." || name == "..") name = "clip.dpg";
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using dpg::fuzz::Check;
  dpg::fuzz::ClearScratchFolder();
  const std::string parent = dpg::fuzz::ScratchFolder();
  const std::string folder = parent + "/in";
  std::filesystem::create_directory(folder);

  const std::int32_t offset = TakeInt32(data, size);
  const std::int32_t length = TakeInt32(data, size);
  const bool wav = size > 0 && (*data & 1);
  const std::string name = TakeName(data, size);
  const std::string source = folder + "/" + name;
  dpg::fixture::WriteFile(source, std::string(reinterpret_cast<const char*>(data), size));
  const std::string target = dpg::ChangeFileExt(source, wav ? ".wav" : ".m1v");

  try {
    dpg::ExtractBlock([](const std::string&) {}, "Movie", source, target, offset, length);
    Check(dpg::fixture::ReadFile(target).size() == static_cast<std::size_t>(length),
          "the output is not exactly the block's length");
  } catch (const dpg::Exception&) {
  }
  Check(dpg::fixture::ReadFile(source) == std::string(reinterpret_cast<const char*>(data), size),
        "the input changed");
  for (const auto& entry : std::filesystem::directory_iterator(parent))
    Check(entry.path().filename() == "in", "a file appeared outside the input's folder");
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string found = entry.path().string();
    Check(found == source || found == target, "a stray file was left beside the input");
  }
  return 0;
}
