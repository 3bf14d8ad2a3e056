#include "temp_name.h"

#include <random>

namespace dpg {
namespace {

constexpr std::string_view kTempPrefix = ".korvan-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempRandomLength = 10;
constexpr std::string_view kTempDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

}  // namespace

bool IsTempName(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempRandomLength + kTempSuffix.size() ||
      !name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix))
    return false;
  name = name.substr(kTempPrefix.size(), kTempRandomLength);
  return name.find_first_not_of(kTempDigits) == std::string_view::npos;
}

std::string RandomTempName() {
  // One per thread: jobs that run side by side make temporaries at once.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::string name(kTempPrefix);
  for (std::size_t i = 0; i < kTempRandomLength; ++i)
    name += kTempDigits[generator() % kTempDigits.size()];
  return name.append(kTempSuffix);
}

}  // namespace dpg
