// The handheld's screen, which a DPG file's pictures fill: its one
// definition, for the format (dpg/), the encoder that makes the pictures
// without knowing the format, and the windows that preview them.
#pragma once

namespace dpg {

inline constexpr int kScreenWidth = 256, kScreenHeight = 192;

}  // namespace dpg
