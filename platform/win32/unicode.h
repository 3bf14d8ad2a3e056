// UTF-8 inside the programs, UTF-16 at every call of Windows.
#pragma once

#include <string>
#include <string_view>

namespace dpg::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace dpg::win32
