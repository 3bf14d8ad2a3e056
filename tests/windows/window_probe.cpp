// Looks at the windows of another program, as a test of its desktop run:
//   window_probe text TITLE   the text of the edit control in window TITLE
//   window_probe box TITLE [yes|no]
//                             the message of the message box TITLE, then
//                             its OK (or Yes, or No) button; exit 1 when
//                             the box has no such button or stays up 20 s
//   window_probe close TITLE  asks window TITLE to close
//   window_probe glyphs TITLE TEXT
//                             "drawn" when the font of dialog TITLE's text
//                             draws each character of TEXT as a glyph of
//                             its own, "missing" when some come out as the
//                             same empty box (or not at all)
//   window_probe taskbar-close TITLE
//                             closes the taskbar entry (the application
//                             window) TITLE, as its menu in the taskbar does
//   window_probe rows TITLE   the rows of the list view in window TITLE, a
//                             line each, its columns' texts between tabs;
//                             exit 1 when the window has no list view
//   window_probe statics TITLE
//                             the texts of window TITLE's static controls
//                             that have one, a line each
// Waits up to 20 s for the window; prints in UTF-8; exit 1 when none came.
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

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

// The font a dialog's text is drawn in: its first static text's, else its own.
HFONT DialogFont(HWND dialog) {
  for (HWND child = nullptr; (child = FindWindowExW(dialog, child, L"Static", nullptr));)
    if (!TextOf(child).empty())
      return reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
  return reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
}

// The pixels of one character drawn in font, black on white.
std::vector<std::uint32_t> PixelsOf(HFONT font, wchar_t c) {
  constexpr int kSize = 64;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), kSize, -kSize, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  HGDIOBJ old_font = SelectObject(dc, font);
  RECT all = {0, 0, kSize, kSize};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  TextOutW(dc, 2, 2, &c, 1);
  GdiFlush();
  const auto* first = static_cast<const std::uint32_t*>(bits);
  std::vector<std::uint32_t> pixels(first, first + kSize * kSize);
  SelectObject(dc, old_font);
  SelectObject(dc, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return pixels;
}

// Whether every character of text has a visible glyph of its own in font:
// characters the font lacks all come out as the same box, or as nothing.
bool DrawsEachGlyph(HFONT font, const std::wstring& text) {
  std::set<std::vector<std::uint32_t>> seen;
  const std::set<wchar_t> characters(text.begin(), text.end());
  const std::vector<std::uint32_t> blank = PixelsOf(font, L' ');
  for (wchar_t c : characters) {
    std::vector<std::uint32_t> pixels = PixelsOf(font, c);
    if (pixels == blank || !seen.insert(std::move(pixels)).second) return false;
  }
  return true;
}

// The texts of a list view in another process: the item it fills in, and
// its text, must lie in that process's memory.
void PrintRows(HWND list) {
  constexpr int kTextMax = 4096;
  DWORD process_id = 0;
  GetWindowThreadProcessId(list, &process_id);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE,
                               process_id);
  if (process == nullptr) return;
  auto* remote = static_cast<char*>(VirtualAllocEx(process, nullptr,
                                                   sizeof(LVITEMW) + kTextMax * sizeof(wchar_t),
                                                   MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  const auto columns = SendMessageW(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)),
                                    HDM_GETITEMCOUNT, 0, 0);
  const auto rows = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
  for (WPARAM row = 0; remote != nullptr && row < static_cast<WPARAM>(rows); ++row) {
    std::string line;
    for (int column = 0; column < columns; ++column) {
      LVITEMW item{};
      item.iSubItem = column;
      item.cchTextMax = kTextMax;
      item.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(LVITEMW));
      WriteProcessMemory(process, remote, &item, sizeof item, nullptr);
      const auto length =
          SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(remote));
      std::wstring text(static_cast<std::size_t>(length), L'\0');
      ReadProcessMemory(process, item.pszText, text.data(), text.size() * sizeof(wchar_t), nullptr);
      if (column > 0) line += '\t';
      line += Narrow(text);
    }
    std::printf("%s\n", line.c_str());
  }
  if (remote != nullptr) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
}

// Presses the box's button, then waits for the box to go, so that what
// comes next meets the window without it.
bool AnswerBox(HWND box, int button) {
  HWND pressed = GetDlgItem(box, button);
  if (pressed == nullptr || !IsWindowEnabled(pressed)) return false;
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(pressed));
  for (int tries = 0; tries < 200 && IsWindow(box); ++tries) Sleep(100);
  return !IsWindow(box);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring action = argc > 1 ? argv[1] : L"";
  const bool glyphs = action == L"glyphs", box = action == L"box";
  const std::wstring answer = box && argc == 4 ? argv[3] : L"";
  const int button = answer.empty() ? IDOK : answer == L"yes" ? IDYES : answer == L"no" ? IDNO : 0;
  if (argc != (glyphs ? 4 : 3) && !(box && argc == 4 && button != 0)) {
    std::fprintf(stderr, "usage: window_probe text|close|taskbar-close|rows|statics TITLE\n"
                         "       window_probe box TITLE [yes|no]\n"
                         "       window_probe glyphs TITLE TEXT\n");
    return 2;
  }
  const bool taskbar = action == L"taskbar-close";
  HWND window = WaitFor(box || glyphs ? L"#32770" : taskbar ? L"TApplication" : L"TMain", argv[2]);
  if (window == nullptr) {
    std::fprintf(stderr, "no window \"%s\"\n", Narrow(argv[2]).c_str());
    return 1;
  }
  if (action == L"text") {
    HWND edit = FindWindowExW(window, nullptr, L"EDIT", nullptr);
    std::fputs(Narrow(edit != nullptr ? TextOf(edit) : L"").c_str(), stdout);
  } else if (action == L"rows") {
    HWND list = FindWindowExW(window, nullptr, WC_LISTVIEWW, nullptr);
    if (list == nullptr) {
      std::fprintf(stderr, "no list view in \"%s\"\n", Narrow(argv[2]).c_str());
      return 1;
    }
    PrintRows(list);
  } else if (action == L"statics") {
    for (HWND child = nullptr; (child = FindWindowExW(window, child, L"Static", nullptr));) {
      const std::wstring text = TextOf(child);
      if (!text.empty()) std::printf("%s\n", Narrow(text).c_str());
    }
  } else if (box) {
    // The message is the box's static text; its icon, when it has one, is a
    // static control too, without text.
    for (HWND child = nullptr; (child = FindWindowExW(window, child, L"Static", nullptr));) {
      const std::wstring text = TextOf(child);
      if (!text.empty()) std::printf("%s\n", Narrow(text).c_str());
    }
    // Pressed as its button would: a box without that button can't be
    // answered so.
    if (!AnswerBox(window, button)) {
      std::fprintf(stderr, "the box \"%s\" has no such button, or stays\n", Narrow(argv[2]).c_str());
      return 1;
    }
  } else if (glyphs) {
    std::puts(DrawsEachGlyph(DialogFont(window), argv[3]) ? "drawn" : "missing");
  } else if (taskbar) {
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else {
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return 0;
}
