// The path rules of Windows.
#pragma once

namespace dpg {
inline constexpr TPathRules kSystemPathRules = TPathRules::Windows();
}  // namespace dpg
