#include "temp_name.h"

#include <algorithm>
#include <random>

namespace dpg {
namespace {

// The programs that write files.
constexpr std::string_view kPrograms[] = {"korvan", "selvik"};
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempRandomLength = 10;
constexpr std::string_view kTempDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string_view& TempProgram() {
  static std::string_view program = kPrograms[0];
  return program;
}

}  // namespace

void SetTempNameProgram(std::string_view program) {
  const auto* known = std::find(std::begin(kPrograms), std::end(kPrograms), program);
  if (known != std::end(kPrograms)) TempProgram() = *known;
}

bool IsTempName(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kTempSuffix)) return false;
  name.remove_prefix(1);
  name.remove_suffix(kTempSuffix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos ||
      std::find(std::begin(kPrograms), std::end(kPrograms), name.substr(0, dash)) == std::end(kPrograms))
    return false;
  name.remove_prefix(dash + 1);
  return name.size() == kTempRandomLength &&
         name.find_first_not_of(kTempDigits) == std::string_view::npos;
}

std::string RandomTempName() {
  // One per thread: jobs that run side by side make temporaries at once.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // Built by appending: GCC 12 warns wrongly about a concatenation here.
  std::string name = ".";
  name.append(TempProgram()).append("-");
  for (std::size_t i = 0; i < kTempRandomLength; ++i)
    name += kTempDigits[generator() % kTempDigits.size()];
  return name.append(kTempSuffix);
}

}  // namespace dpg
