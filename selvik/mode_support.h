// What selvik's console modes share: option values, and the pieces of
// their JSON and text summaries.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

#include "dpg_format.h"
#include "mux.h"
#include "options.h"

namespace dpg::selvik {

// The option's value as a number from lowest to highest (EUsageError else).
template <class TNumber>
TNumber NumberValue(const TCommandLine& command_line, const char* option, TNumber lowest,
                    TNumber highest) {
  const std::string text = *command_line.Value(option);
  TNumber value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value >= lowest) ||
      !(value <= highest))
    throw EUsageError("invalid argument '" + text + "' for '" + option + "'");
  return value;
}

// The options a mode does not take; any of them is a usage error.
void RefuseOptions(const TCommandLine& command_line, const char* mode,
                   std::initializer_list<const char*> refused);

void PrintJson(std::FILE* out, const nlohmann::json& json);
// A name that is no valid UTF-8 gets its exact bytes in "<key>_hex" too.
void AddName(nlohmann::json& object, const std::string& key, const std::string& path);
nlohmann::json HeaderJson(const TDPGVersion& version, const TDPGHeader& h);
const char* ThumbnailName(TThumbnailSource source);  // nullptr: none
std::string SizeText(std::uint64_t bytes);          // "1 byte", "20 bytes"

}  // namespace dpg::selvik
