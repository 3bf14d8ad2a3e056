// The names of the hidden temporary files that outputs are written to
// before they take their own names: ".korvan-" and 10 random characters.
#pragma once

#include <string>
#include <string_view>

namespace dpg {

std::string RandomTempName();
bool IsTempName(std::string_view name);

}  // namespace dpg
