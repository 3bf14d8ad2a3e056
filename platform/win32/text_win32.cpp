// The system's texts on Windows: the programs are UTF-8 inside and speak
// UTF-16 to every call of Windows, so nothing here converts.
#include <windows.h>

#include "text.h"
#include "unicode.h"

namespace dpg {

void InitializeLocale() {
  wchar_t separator[8] = {};
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8) > 1)
    SetDecimalSeparator(win32::Narrow(std::wstring_view(separator, 1)));
}

std::string ToNativeText(std::string_view utf8) { return std::string(utf8); }

std::string FromNativeText(std::string_view native) { return std::string(native); }

}  // namespace dpg
