// The path rules of POSIX systems.
#pragma once

namespace dpg {
inline constexpr TPathRules kSystemPathRules = TPathRules::Posix();
}  // namespace dpg
