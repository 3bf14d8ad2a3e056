// Looks at the windows of another program, as a test of its desktop run:
//   window_probe text TITLE   the text of the edit control in window TITLE
//   window_probe box TITLE    the message of the message box TITLE, then OK
//   window_probe close TITLE  asks window TITLE to close
//   window_probe taskbar-close TITLE
//                             closes the taskbar entry (the application
//                             window) TITLE, as its menu in the taskbar does
// Waits up to 20 s for the window; prints in UTF-8; exit 1 when none came.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                   nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(),
                      length, nullptr, nullptr);
  return narrow;
}

std::wstring TextOf(HWND window) {
  const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

HWND WaitFor(const wchar_t* window_class, const wchar_t* title) {
  for (int tries = 0; tries < 200; ++tries) {
    if (HWND window = FindWindowW(window_class, title)) return window;
    Sleep(100);
  }
  return nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_probe text|box|close|taskbar-close TITLE\n");
    return 2;
  }
  const std::wstring action = argv[1];
  const bool box = action == L"box", taskbar = action == L"taskbar-close";
  HWND window = WaitFor(box ? L"#32770" : taskbar ? L"TApplication" : L"TMain", argv[2]);
  if (window == nullptr) {
    std::fprintf(stderr, "no window \"%s\"\n", Narrow(argv[2]).c_str());
    return 1;
  }
  if (action == L"text") {
    HWND edit = FindWindowExW(window, nullptr, L"EDIT", nullptr);
    std::fputs(Narrow(edit != nullptr ? TextOf(edit) : L"").c_str(), stdout);
  } else if (box) {
    // The message is the box's static text; its icon, when it has one, is a
    // static control too, without text.
    for (HWND child = nullptr; (child = FindWindowExW(window, child, L"Static", nullptr));) {
      const std::wstring text = TextOf(child);
      if (!text.empty()) std::printf("%s\n", Narrow(text).c_str());
    }
    PostMessageW(window, WM_COMMAND, IDOK, 0);
  } else if (taskbar) {
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else {
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return 0;
}
