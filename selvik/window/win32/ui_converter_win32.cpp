/*
 * Runs the converter window on native Win32 controls that are children of a main window handed in
 * by the caller. The constructor restyles that window and makes the fixed controls; SetSettings
 * adds the settings' rows later. Calls from the form change the controls, while the user's input
 * arrives in HandleMessage and goes through Command or Notify to the handlers in events_.
 * updating_ keeps the view's own changes from being taken for the user's, and reported_row_ and a
 * setting's reported value hold what the form already knows, so a repeat is not fired. Layout
 * computes positions from 96 dpi constants through Scale, and Paint uses the picture rectangles
 * Layout has stored, so Layout has to run after the size, the font, the DPI or the settings
 * change.
 */
#include "ui_converter_win32.h"

#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "converter_view.h"
#include "errors.h"
#include "screen_size.h"
#include "ui_win32.h"
#include "unicode.h"

namespace dpg::ui {
namespace {

using win32::Narrow;
using win32::Widen;

// Posted to the main window after the list's selection changed: the change
// is reported once the list has finished it (a click deselects, then selects).
constexpr UINT kSelectionMessage = WM_APP + 3;

// The fixed controls count up from 100, well below the settings' range; Command tells the two
// apart by comparing with kFirstSettingId.
enum : int {
  kListId = 100, kAddId, kRemoveId, kUpId, kDownId, kPositionId, kConvertId,
  kCancelId = IDCANCEL,  // Escape stops a run, as the Cancel button
  // Setting i has id 1000 + 2 * i and its browse button the id after it. Setting 3 has 1006 and
  // 1007, and Command's (id - 1000) / 2 gives 3 for both.
  kFirstSettingId = 1000  // a setting's control, then its "..." button
};
// These are the list's subitem indexes, so their order must match the headings in CreateControls,
// the widths in SetColumnWidths and the texts in SetRowTexts.
enum TColumn { cName, cDetails, cState };

// Sizes in pixels at 96 dpi.
constexpr int kMargin = 8, kGap = 6, kLabelHeight = 16;
constexpr int kButtonWidth = 96, kButtonHeight = 26, kBrowseWidth = 28;
constexpr int kFieldHeight = 23, kRowPitch = 27, kMinSettingLabelWidth = 96;
// The left column starts at 440 where the screen has room and may be narrowed to 300; Layout and
// MinimumWindowSize both rest on the smaller figure.
constexpr int kLeftColumnWidth = 440, kMinLeftColumnWidth = 300, kMinListHeight = 60;
constexpr int kPreviewWidth = 2 * kScreenWidth + kGap;  // 2x above, 1x and thumbnail below
constexpr int kTextLineHeight = 20, kTrackbarHeight = 28, kPositionLabelWidth = 64;
// The sum follows the stack in LayoutPreview from top to bottom. A part added there must be added
// here too, or the bottom row of buttons would cover it.
constexpr int kPreviewHeight =
    2 * kScreenHeight + kGap + kScreenHeight + kGap + kTextLineHeight + kTrackbarHeight;
// The slider works in whole steps, and HandleMessage divides by this number: step 250 is reported
// as 0.25.
constexpr int kPositionSteps = 1000;
constexpr COLORREF kProgressColour = RGB(6, 176, 37);

constexpr wchar_t kSettingsSection[] = L"converter";

// Functions of later Windows versions, looked up so that older ones still
// start the programs.
template <class Function>
Function* SystemFunction(const wchar_t* module, const char* name) {
  // GetModuleHandleW does not load anything, so the module must already be in the process, as
  // user32.dll is here. The result is null where the function does not exist, and callers must
  // test it.
  return reinterpret_cast<Function*>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(module), name)));
}

// GetDpiForWindow gives 0 for a window that is not valid, so a null window ends up with the
// screen's own DPI. MessageFont relies on that when it passes nullptr.
int WindowDpi(HWND window) {
  if (auto get_dpi = SystemFunction<UINT WINAPI(HWND)>(L"user32.dll", "GetDpiForWindow"))
    if (UINT dpi = get_dpi(window)) return static_cast<int>(dpi);
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

// The system's message font, at dpi.
HFONT MessageFont(int dpi) {
  // The caller owns the font that is returned: UpdateFont and the destructor delete it. Windows
  // rejects the request unless cbSize is set first.
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  using TForDpi = BOOL WINAPI(UINT, UINT, PVOID, UINT, UINT);
  if (auto for_dpi = SystemFunction<TForDpi>(L"user32.dll", "SystemParametersInfoForDpi");
      for_dpi != nullptr &&
      for_dpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, static_cast<UINT>(dpi))) {
    return CreateFontIndirectW(&metrics.lfMessageFont);
  }
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  // The plain call gives the font for the system's DPI, so its height is converted. A height of
  // -12 on a 96 dpi system becomes -18 for 144; the negative sign, which means character height,
  // is kept.
  metrics.lfMessageFont.lfHeight =
      MulDiv(metrics.lfMessageFont.lfHeight, dpi, WindowDpi(nullptr));
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

// The buffer has one place more than the reported length, for the closing NUL. That length may be
// more than the real one, so the string is cut to what was actually copied.
std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(),
                                                      static_cast<int>(text.size()))));
  return text;
}

// A status text from the form wins over the state. Otherwise a running row shows its fraction as a
// percentage cut down, not rounded: 0.456 gives "45%", and 100% appears only at 1.0 or above.
std::wstring StateText(const TQueueRow& row) {
  if (!row.status.empty()) return Widen(row.status);
  switch (row.state) {
    case TRowState::rsWaiting: return L"Waiting";
    case TRowState::rsRunning:
      return std::to_wstring(static_cast<int>(std::clamp(row.fraction, 0.0, 1.0) * 100)) + L"%";
    case TRowState::rsDone: return L"Done";
    case TRowState::rsFailed: return L"Failed";
  }
  return {};
}

// Windows' own separators, as Explorer and the dialogs take paths.
std::wstring WindowsPath(const std::string& path) {
  std::wstring wide = Widen(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return wide;
}

// Returns nothing when the dialog is not confirmed, so that the caller can leave the field alone,
// and the chosen path otherwise.
std::optional<std::wstring> ChooseFile(HWND owner, const std::string& filter,
                                       const std::wstring& current) {
  std::wstring name(32768, L'\0');
  // The dialog starts from the name already in the buffer. At most size - 1 characters are copied,
  // which keeps a NUL at the end even for an overlong name.
  current.copy(name.data(), std::min(current.size(), name.size() - 1));
  if (!RunOpenFileDialog(owner, filter, name, OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_ENABLESIZING))
    return std::nullopt;
  // The buffer is still 32768 characters long; going through c_str cuts the result at the first
  // NUL.
  return std::wstring(name.c_str());
}

// The shell's folder dialog where there is one (Vista on), else the old one.
std::optional<std::wstring> ChooseFolder(HWND owner, const std::wstring& current) {
  // Creating the dialog needs COM on this thread, which the constructor starts. If COM or the
  // dialog is not available the call fails and the older folder browser takes over; that one does
  // not open at the current folder.
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(__uuidof(FileOpenDialog), nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&dialog)))) {
    BROWSEINFOW browse{};
    browse.hwndOwner = owner;
    browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse);
    if (chosen == nullptr) return std::nullopt;
    wchar_t path[MAX_PATH] = L"";
    const bool found = SHGetPathFromIDListW(chosen, path);
    // The item list belongs to the caller and must be freed whether or not it could be turned into
    // a path.
    CoTaskMemFree(chosen);
    return found ? std::optional<std::wstring>(path) : std::nullopt;
  }
  std::optional<std::wstring> result;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // The existing options are kept and added to. FOS_FORCEFILESYSTEM limits the choice to items
  // with a real path, which the SIGDN_FILESYSPATH request below depends on.
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
  IShellItem* item = nullptr;
  // An empty or unparsable current folder is no error: the dialog then opens where it would by
  // itself.
  if (!current.empty() &&
      SUCCEEDED(SHCreateItemFromParsingName(current.c_str(), nullptr, IID_PPV_ARGS(&item)))) {
    dialog->SetFolder(item);
    item->Release();
  }
  // Show also returns a failure code when the user cancels, so cancelling leaves result empty.
  if (SUCCEEDED(dialog->Show(owner)) && SUCCEEDED(dialog->GetResult(&item))) {
    PWSTR path = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
      result = path;
      CoTaskMemFree(path);
    }
    item->Release();
  }
  dialog->Release();
  return result;
}

// A string of GetPrivateProfileStringW, however long.
std::wstring ProfileString(const std::wstring& path, const std::wstring& section,
                           const wchar_t* key) {
  // A list of keys is cut two characters short of the buffer, a value one.
  const DWORD reserve = key == nullptr ? 2 : 1;
  // The API does not report the length it needs; a cut string just fills the buffer. So a full
  // buffer counts as cut and is read again at four times the size: a value of 1023 characters
  // gives 1023 + 1 = 1024, not below 1024, and is reread with 4096.
  for (DWORD size = 1024;; size *= 4) {
    std::wstring buffer(size, L'\0');
    const DWORD length = GetPrivateProfileStringW(section.c_str(), key, L"", buffer.data(), size,
                                                  path.c_str());
    // substr rather than c_str, because a list of keys has NULs inside it that ReadIniSection
    // splits at. A key that does not exist gives an empty string.
    if (length + reserve < size) return buffer.substr(0, length);
  }
}

// %APPDATA%\holmvik\selvik.ini; its folder made when make_folder.
std::wstring SettingsPath(bool make_folder) {
  // Loading passes false and so leaves the disk untouched; saving passes true and creates what is
  // needed. Both failures are thrown as exceptions with the system's error.
  wchar_t app_data[MAX_PATH] = L"";
  const int csidl = CSIDL_APPDATA | (make_folder ? CSIDL_FLAG_CREATE : 0);
  const HRESULT found = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, app_data);
  if (FAILED(found)) throw EFOpenError("%APPDATA%", SystemError(HRESULT_CODE(found)));
  const std::wstring folder = std::wstring(app_data) + L"\\holmvik";
  // A folder that already exists is the usual case on a later save, so that one error is let
  // through.
  if (make_folder && !CreateDirectoryW(folder.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    throw EFCreateError(Narrow(folder), SystemError(static_cast<int>(GetLastError())));
  }
  return folder + L"\\selvik.ini";
}

}  // namespace

// Registers a maker that builds the view once a main window exists. A widget set of another kind
// fails the cast and is left as it is.
void ProvideConverterView(TWidgetSet& widget_set) {
  if (auto* win32 = dynamic_cast<TWin32WidgetSet*>(&widget_set))
    win32->SetConverterViewMaker([](HWND main, const TFormDesign& design, const TConverterEvents& events) {
      return std::make_unique<TWin32ConverterView>(main, design, events);
    });
}

// Splits the open dialog's multiple selection: strings ended by a NUL, with an empty one at the
// end. With several files the first string is their folder, so "C:\in", "a.avi", "b.avi" become
// "C:\in\a.avi" and "C:\in\b.avi". With one file the single string is the full path and is
// returned unchanged; an empty buffer gives an empty list.
std::vector<std::wstring> SelectedFiles(const wchar_t* buffer) {
  std::vector<std::wstring> names;
  for (const wchar_t* name = buffer; *name != L'\0'; name += names.back().size() + 1)
    names.emplace_back(name);
  if (names.size() <= 1) return names;
  std::wstring folder = names.front();
  // A drive's root comes as "C:\" with its separator, other folders without one.
  if (folder.back() != L'\\') folder += L'\\';
  std::vector<std::wstring> paths;
  for (auto name = names.begin() + 1; name != names.end(); ++name) paths.push_back(folder + *name);
  return paths;
}

// Reads a section by asking for its list of keys first, then for the value of each. A missing file
// is no error and gives no values, as on a first start.
TSettingValues ReadIniSection(const std::wstring& path, const std::wstring& section) {
  TSettingValues values;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return values;
  const std::wstring keys = ProfileString(path, section, nullptr);
  for (std::size_t start = 0; start < keys.size();) {
    // The constructor from a pointer stops at the next NUL, which picks one key out of the list.
    // For "a", NUL, "bc", NUL the starts are 0 and 2, and the loop ends at 5, the list's size.
    const std::wstring key = keys.c_str() + start;
    values[Narrow(key)] = Narrow(ProfileString(path, section, key.c_str()));
    start += key.size() + 1;
  }
  return values;
}

// Creates the file with a UTF-16 mark if there is none, then replaces the section as a whole. Keys
// of the section that are not in values disappear from the file; other sections stay.
void WriteIniSection(const std::wstring& path, const std::wstring& section,
                     const TSettingValues& values) {
  // Windows writes an INI file in UTF-16 only when it already is.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // CREATE_NEW succeeds only when the file did not exist, so the mark is written once and an
  // existing file is not emptied. These two bytes mark UTF-16 in little-endian order.
  if (file != INVALID_HANDLE_VALUE) {
    static constexpr unsigned char kByteOrderMark[] = {0xFF, 0xFE};
    DWORD written = 0;
    const bool ok = WriteFile(file, kByteOrderMark, sizeof kByteOrderMark, &written, nullptr);
    // Fetched before CloseHandle, which could replace the thread's last error.
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) throw EWriteError(Narrow(path), SystemError(static_cast<int>(error)));
  } else if (GetLastError() != ERROR_FILE_EXISTS) {
    throw EFCreateError(Narrow(path), SystemError(static_cast<int>(GetLastError())));
  }
  // The section in one write, keys and values as "key=value", each ended by
  // a NUL.  Values are quoted, which reading strips: their spaces and quotes
  // at either end are kept.
  std::wstring lines;
  // With the key "--fps" and the value 20 this adds --fps="20" and a NUL. The NUL is appended as a
  // character, since a string literal would stop short of it.
  for (const auto& [key, value] : values)
    lines += Widen(key) + L"=\"" + Widen(value) + L"\"" + L'\0';
  // A second NUL in a row tells Windows where the list ends.
  lines += L'\0';
  if (!WritePrivateProfileSectionW(section.c_str(), lines.c_str(), path.c_str()))
    throw EWriteError(Narrow(path), SystemError(static_cast<int>(GetLastError())));
}

TWin32ConverterView::TWin32ConverterView(HWND main, const TFormDesign& design,
                                         const TConverterEvents& events)
    : main_(main), design_(design), events_(events) {
  INITCOMMONCONTROLSEX classes{sizeof classes, ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES |
                                                   ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&classes);
  // The folder dialog is a COM object of the shell.
  com_initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED |
                                                           COINIT_DISABLE_OLE1DDE));
  // A window of its own size now, whatever the form's first design was.
  SetWindowLongPtrW(main_, GWL_STYLE, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN |
                                          (GetWindowLongPtrW(main_, GWL_STYLE) & WS_VISIBLE));
  // Lets the dialog keyboard functions treat the window as a container and move between its
  // children with Tab.
  SetWindowLongPtrW(main_, GWL_EXSTYLE, WS_EX_CONTROLPARENT);
  // The steps from here on depend on each other: the font needs dpi_, UpdateFont reaches only
  // controls that already exist, and the final fit measures and places those controls.
  dpi_ = WindowDpi(main_);
  CreateControls();
  UpdateFont();
  // From now on dropped files arrive as WM_DROPFILES, which ends in DropFiles.
  DragAcceptFiles(main_, TRUE);
  ApplyControls();
  FitWindowToContents();
}

// The controls are not destroyed here, since Windows destroys them with main_. CoUninitialize must
// pair with a successful start, which includes the case where COM was already running on the
// thread.
TWin32ConverterView::~TWin32ConverterView() {
  if (font_ != nullptr) DeleteObject(font_);
  if (com_initialised_) CoUninitialize();
}

// A handler that is not set is skipped, so callers need no test of their own. CloseRequested is
// the exception and is called directly, because its answer is needed.
template <class Handler, class... Args>
void TWin32ConverterView::Fire(const Handler& handler, Args&&... args) {
  if (handler) handler(std::forward<Args>(args)...);
}

// Controls start with no size at the origin and stay invisible to the eye until Layout places
// them. For a child window the menu argument carries its id, which comes back in WM_COMMAND. The
// font is not set here; UpdateFont or SetSettings does that.
HWND TWin32ConverterView::AddControl(const wchar_t* window_class, const std::wstring& text,
                                     DWORD style, int id, DWORD ex_style) {
  return CreateWindowExW(ex_style, window_class, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0,
                         0, 0, main_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

// In the order of Tab: the queue, its buttons, the settings (made later,
// and put after the buttons), the preview's slider, then Convert and Cancel.
void TWin32ConverterView::CreateControls() {
  // A label's mnemonic moves the focus to the next control in order, so the label has to come
  // directly before the list.
  queue_label_ = AddControl(L"STATIC", L"&Queue:", 0, -1);
  // Without a single-selection style several rows can be selected, which is why SelectedRows and
  // CurrentRow are separate. LVS_SHOWSELALWAYS keeps the selection visible while the focus is in a
  // setting.
  list_ = AddControl(WC_LISTVIEWW, L"", WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, kListId,
                     WS_EX_CLIENTEDGE);
  // LVS_EX_INFOTIP makes the list ask for tips, answered in ShowRowTip; double buffering keeps the
  // often redrawn progress bar from flickering.
  SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_INFOTIP);
  const wchar_t* headings[] = {L"Name", L"Details", L"State"};
  for (int column = 0; column < 3; ++column) {
    LVCOLUMNW heading{};
    heading.mask = LVCF_TEXT | LVCF_SUBITEM;
    heading.pszText = const_cast<wchar_t*>(headings[column]);
    heading.iSubItem = column;
    SendMessageW(list_, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&heading));
  }
  add_ = AddControl(L"BUTTON", L"&Add...", WS_TABSTOP | BS_PUSHBUTTON, kAddId);
  remove_ = AddControl(L"BUTTON", L"&Remove", WS_TABSTOP | BS_PUSHBUTTON, kRemoveId);
  up_ = AddControl(L"BUTTON", L"Move &up", WS_TABSTOP | BS_PUSHBUTTON, kUpId);
  down_ = AddControl(L"BUTTON", L"Move &down", WS_TABSTOP | BS_PUSHBUTTON, kDownId);
  // SS_NOPREFIX shows an "&" in the text as it is instead of underlining the next letter.
  preview_text_ = AddControl(L"STATIC", L"", SS_NOPREFIX | SS_LEFTNOWORDWRAP | SS_CENTERIMAGE, -1);
  position_label_ = AddControl(L"STATIC", L"Previe&w at:", SS_CENTERIMAGE, -1);
  position_ = AddControl(TRACKBAR_CLASSW, L"", WS_TABSTOP | TBS_HORZ | TBS_NOTICKS, kPositionId);
  SendMessageW(position_, TBM_SETRANGEMIN, FALSE, 0);
  SendMessageW(position_, TBM_SETRANGEMAX, FALSE, kPositionSteps);
  // Page Up, Page Down and a click beside the thumb move by 1000 / 20 = 50 steps, a twentieth of
  // the range.
  SendMessageW(position_, TBM_SETPAGESIZE, 0, kPositionSteps / 20);
  summary_ = AddControl(L"STATIC", L"", SS_NOPREFIX | SS_LEFTNOWORDWRAP | SS_CENTERIMAGE, -1);
  convert_ = AddControl(L"BUTTON", L"&Convert", WS_TABSTOP | BS_DEFPUSHBUTTON, kConvertId);
  cancel_ = AddControl(L"BUTTON", L"&Cancel", WS_TABSTOP | BS_PUSHBUTTON, kCancelId);
}

// Controls keep the font's handle and not a copy, so the old font may be deleted only after the
// new one has been handed to them. Nothing is moved here; a Layout has to follow, since label
// widths depend on the font.
void TWin32ConverterView::UpdateFont() {
  HFONT old = font_;
  font_ = MessageFont(dpi_);
  EnumChildWindows(
      main_,
      [](HWND child, LPARAM font) {
        SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
        // EnumChildWindows stops at the first FALSE, which would leave the remaining controls with
        // a font about to be deleted.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(font_));
  if (old != nullptr) DeleteObject(old);
}

// The columns share the list's width: the state (an output's name and size,
// or a failure's message) needs the most, then the details line.
void TWin32ConverterView::SetColumnWidths() {
  // The state column takes what the two divisions leave, so the widths add up to exactly the
  // list's width: 440 gives 88, 158 and 194. Below the minimum of Scale(240) the list scrolls
  // sideways instead.
  RECT client;
  GetClientRect(list_, &client);
  const int width = std::max<int>(client.right, Scale(240));
  const int name = width * 20 / 100, details = width * 36 / 100;
  const int widths[] = {name, details, width - name - details};
  for (int column = 0; column < 3; ++column)
    SendMessageW(list_, LVM_SETCOLUMNWIDTH, column, widths[column]);
}

// Adds up the unscaled constants and scales the sums at the end. With five settings the left
// column needs 16 + 2 + 108 + 6 + 26 + 12 + 135 = 305, where 108 is the room kept for the list;
// the taller of this column and the preview decides the height.
SIZE TWin32ConverterView::NaturalClientSize() const {
  const int settings = static_cast<int>(settings_.size()) * kRowPitch;
  const int left = kLabelHeight + 2 + 6 * 18 + kGap + kButtonHeight + 2 * kGap + settings;
  const int height = kMargin + std::max(left, kPreviewHeight) + kMargin + kButtonHeight + kMargin;
  return {Scale(kMargin + kLeftColumnWidth + 2 * kGap + kPreviewWidth + kMargin), Scale(height)};
}

// The design's size, or larger where the window's contents need more, and
// no larger than the screen's work area; only before the window shows.
void TWin32ConverterView::FitWindowToContents() {
  // A window already on the screen keeps the size the user gave it, so SetSettings may call this
  // at any time.
  if (IsWindowVisible(main_)) return;
  const SIZE natural = NaturalClientSize();
  RECT frame = {0, 0, std::max<LONG>(Scale(design_.ClientWidth), natural.cx),
                std::max<LONG>(Scale(design_.ClientHeight), natural.cy)};
  // Turns the client size into the size with frame and title bar, using the styles now set on the
  // window; the constructor must have changed them before this.
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(main_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(main_, GWL_EXSTYLE)));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(main_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& area = monitor.rcWork;
  const int width = std::min(frame.right - frame.left, area.right - area.left);
  const int height = std::min(frame.bottom - frame.top, area.bottom - area.top);
  // Centred in the work area: a window 1000 wide in an area of 1920 starts 460 from its left edge.
  // SWP_FRAMECHANGED makes Windows take up the styles set with SetWindowLongPtrW.
  SetWindowPos(main_, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // Called directly because WM_SIZE is sent only when the size really changes.
  Layout();
}

// Works only between BeginDeferWindowPos and EndDeferWindowPos in Layout. DeferWindowPos may
// return another handle, so the result must be stored; on failure it returns null, and the
// remaining calls then do nothing.
void TWin32ConverterView::Place(HWND control, int x, int y, int width, int height) {
  if (moves_ != nullptr)
    moves_ = DeferWindowPos(moves_, control, nullptr, x, y, width, height,
                            SWP_NOZORDER | SWP_NOACTIVATE);
}

// The queue and the settings on the left, growing with the window; the
// preview on the right; the summary, Convert and Cancel along the bottom.
void TWin32ConverterView::Layout() {
  // The preview has a fixed size, so the left column gets the remaining width and the bottom row
  // the remaining height. In a client area that is too small both stop at their minimum, and the
  // contents run past the edge instead of shrinking further.
  RECT client;
  GetClientRect(main_, &client);
  const int margin = Scale(kMargin), gap = Scale(kGap);
  const int left_width = std::max<int>(Scale(kMinLeftColumnWidth),
                                       client.right - 2 * margin - 2 * gap - Scale(kPreviewWidth));
  const int bottom = std::max<int>(client.bottom - margin - Scale(kButtonHeight),
                                   margin + Scale(kPreviewHeight) + margin);
  const int preview_x = margin + left_width + 2 * gap;
  // The number is a starting size for the batch; a setting needs up to three places, for its
  // label, control and browse button.
  moves_ = BeginDeferWindowPos(32 + 3 * static_cast<int>(settings_.size()));
  LayoutQueue(left_width, bottom - margin);
  LayoutPreview(preview_x);
  // Along the bottom: the summary, then Convert and Cancel at the right.
  const int cancel_x = preview_x + Scale(kPreviewWidth) - Scale(kButtonWidth);
  const int convert_x = cancel_x - gap - Scale(kButtonWidth);
  Place(summary_, margin, bottom, convert_x - gap - margin, Scale(kButtonHeight));
  Place(convert_, convert_x, bottom, Scale(kButtonWidth), Scale(kButtonHeight));
  Place(cancel_, cancel_x, bottom, Scale(kButtonWidth), Scale(kButtonHeight));
  // moves_ is cleared before the batch is carried out, as the handle is no longer valid
  // afterwards.
  if (moves_ != nullptr) EndDeferWindowPos(std::exchange(moves_, nullptr));
  // Has to wait until the batch has resized the list, because it reads the list's client area.
  SetColumnWidths();
  // The pictures are painted on the main window itself, so their old places must be erased and the
  // new ones painted.
  InvalidateRect(main_, nullptr, TRUE);
}

// The queue's label, its list and buttons, then the settings, down to bottom.
void TWin32ConverterView::LayoutQueue(int width, int bottom) {
  const int margin = Scale(kMargin), gap = Scale(kGap);
  // Placed from the bottom up: the settings take a fixed height per row, the buttons sit above
  // them, and the list gets the height left over. With six settings at 96 dpi the settings start 6
  // * 27 = 162 above bottom.
  const int settings_top = bottom - static_cast<int>(settings_.size()) * Scale(kRowPitch);
  const int buttons_top = settings_top - 2 * gap - Scale(kButtonHeight);
  const int list_top = margin + Scale(kLabelHeight) + 2;
  Place(queue_label_, margin, margin, width, Scale(kLabelHeight));
  Place(list_, margin, list_top, width,
        std::max(Scale(kMinListHeight), buttons_top - gap - list_top));
  int x = margin;
  for (HWND button : {add_, remove_, up_, down_}) {
    Place(button, x, buttons_top, Scale(kButtonWidth), Scale(kButtonHeight));
    x += Scale(kButtonWidth) + gap;
  }
  // Worked out once for the whole column so that the fields line up. Labels get at most half the
  // width, which leaves the fields the other half.
  const int label_width = SettingLabelWidth(width / 2);
  for (std::size_t i = 0; i < settings_.size(); ++i)
    LayoutSetting(settings_[i], margin, settings_top + static_cast<int>(i) * Scale(kRowPitch),
                  width, label_width);
}

// The labels' column: as wide as the widest label in the font, within limit.
int TWin32ConverterView::SettingLabelWidth(int limit) const {
  int widest = Scale(kMinSettingLabelWidth);
  HDC dc = GetDC(main_);
  // Text is measured in the font selected into the device context, so this must be the font the
  // labels are drawn in.
  HGDIOBJ old = SelectObject(dc, font_);
  for (const TSettingRow& row : settings_) {
    // A flag has no label of its own; its text stands in the check box.
    if (row.label == nullptr) continue;
    const std::wstring text = WindowText(row.label);
    RECT extent{};
    // Without DT_NOPREFIX the mnemonic's "&" takes no room, as on the label.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent,
              DT_CALCRECT | DT_SINGLELINE);
    widest = std::max<int>(widest, extent.right + Scale(kGap));
  }
  // The font must be out of the device context before the context is released, since UpdateFont
  // may delete that font later.
  SelectObject(dc, old);
  ReleaseDC(main_, dc);
  // The limit comes last and so wins even over the minimum label width.
  return std::min(widest, limit);
}

// The label, then the field (or a check box) after the labels' column, then
// the field's "..." button.
void TWin32ConverterView::LayoutSetting(const TSettingRow& row, int x, int y, int width,
                                        int label_width) {
  const int gap = Scale(kGap), height = Scale(kFieldHeight);
  if (row.label != nullptr) Place(row.label, x, y, label_width - gap, height);
  // Applied to flags as well, which keeps check boxes in line with the fields and leaves their
  // label column empty.
  x += label_width;
  width -= label_width;
  if (row.browse != nullptr) {
    // The width is reduced first, because the button's position is counted from the field's new
    // right edge. At 96 dpi, a row of 440 with labels of 96 leaves 344, and a browse button makes
    // the field 344 - 28 - 3 = 313.
    width -= Scale(kBrowseWidth) + gap / 2;
    Place(row.browse, x + width + gap / 2, y, Scale(kBrowseWidth), height);
  }
  // A combo box's height takes in its drop-down list.
  const bool combo = row.design.kind == TSettingKind::skChoice;
  Place(row.control, x, y, width, height + (combo ? Scale(240) : 0));
}

// The picture at 2x, centred over the picture at 1x and the thumbnail
// beside it, then the text line and the position slider.
void TWin32ConverterView::LayoutPreview(int x) {
  // The pictures are not controls: their rectangles are stored in client coordinates for Paint and
  // for the invalidation in SetPreview. Only the text line, the label and the slider go through
  // Place.
  const int margin = Scale(kMargin), gap = Scale(kGap), width = Scale(kPreviewWidth);
  const int screen_width = Scale(kScreenWidth), screen_height = Scale(kScreenHeight);
  // The column is one gap wider than the double-size picture, so centring leaves 3 pixels on
  // either side at 96 dpi.
  const int picture_x = x + (width - 2 * screen_width) / 2;
  picture_2x_ = {picture_x, margin, picture_x + 2 * screen_width, margin + 2 * screen_height};
  const int small_top = picture_2x_.bottom + gap;
  picture_1x_ = {x, small_top, x + screen_width, small_top + screen_height};
  // The small picture, the gap and the thumbnail together fill the column's width exactly at 96
  // dpi.
  thumbnail_place_ = {picture_1x_.right + gap, small_top, picture_1x_.right + gap + screen_width,
                      small_top + screen_height};
  const int text_top = picture_1x_.bottom + gap;
  Place(preview_text_, x, text_top, width, Scale(kTextLineHeight));
  const int slider_top = text_top + Scale(kTextLineHeight);
  Place(position_label_, x, slider_top, Scale(kPositionLabelWidth), Scale(kTrackbarHeight));
  Place(position_, x + Scale(kPositionLabelWidth), slider_top, width - Scale(kPositionLabelWidth),
        Scale(kTrackbarHeight));
}

void TWin32ConverterView::SetSettings(const std::vector<TSettingDesign>& designs,
                                      const TSettingValues& values) {
  // Made in Tab order after the queue's buttons: each row's label just before
  // its control, so that the label's mnemonic leads to it.
  HWND after = down_;
  // Tab order is the order of sibling windows. Each control is put right behind the one before it,
  // starting after the Move down button, which keeps the settings ahead of the slider, Convert and
  // Cancel.
  auto keep_order = [&](HWND control) {
    SetWindowPos(control, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = control;
  };
  for (const TSettingDesign& design : designs) {
    // Taken from the row's future index in settings_, which is how Command finds the row again.
    const int id = kFirstSettingId + 2 * static_cast<int>(settings_.size());
    TSettingRow row{design};
    const std::wstring label = Widen(design.label);
    switch (design.kind) {
      case TSettingKind::skChoice:
        row.label = AddControl(L"STATIC", label, SS_CENTERIMAGE, -1);
        row.control = AddControl(WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, id);
        // The list is not sorted, so an entry's index equals its index in design.choices.
        // SetSettingValue and SettingValue both depend on that.
        for (const TSettingChoice& choice : design.choices)
          SendMessageW(row.control, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(Widen(choice.text).c_str()));
        break;
      case TSettingKind::skFlag:
        // The check box carries the label itself, in the fields' column.
        row.control = AddControl(L"BUTTON", label, WS_TABSTOP | BS_AUTOCHECKBOX, id);
        break;
      case TSettingKind::skText:
      case TSettingKind::skFile:
      case TSettingKind::skFolder:
        row.label = AddControl(L"STATIC", label, SS_CENTERIMAGE, -1);
        row.control = AddControl(WC_EDITW, L"", WS_TABSTOP | ES_AUTOHSCROLL, id, WS_EX_CLIENTEDGE);
        // TRUE keeps the hint visible in an empty field even while it has the focus.
        SendMessageW(row.control, EM_SETCUEBANNER, TRUE,
                     reinterpret_cast<LPARAM>(Widen(design.hint).c_str()));
        if (design.kind != TSettingKind::skText)
          row.browse = AddControl(L"BUTTON", L"...", WS_TABSTOP | BS_PUSHBUTTON, id + 1);
        break;
    }
    for (HWND control : {row.label, row.control, row.browse})
      if (control != nullptr) {
        // The constructor's UpdateFont ran before these controls existed, so they get the current
        // font here.
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        keep_order(control);
      }
    settings_.push_back(std::move(row));
  }
  // Values are set once the rows are in settings_, where SetSettingValue looks them up. A setting
  // without a stored value is set to the empty string, so its reported value matches its control
  // from the start.
  for (const TSettingRow& row : settings_) {
    auto value = values.find(row.design.key);
    SetSettingValue(row.design.key, value != values.end() ? value->second : std::string());
  }
  ApplyControls();
  FitWindowToContents();
  // FitWindowToContents returns early for a visible window, and the new rows must be placed in
  // that case too.
  Layout();
}

// Shows a value that comes from the form, so no event goes back: reported is updated first, and
// updating_ makes Command ignore notifications the change sets off. An unknown key is ignored,
// which allows stored settings that no longer have a control.
void TWin32ConverterView::SetSettingValue(const std::string& key, const std::string& value) {
  auto row = std::find_if(settings_.begin(), settings_.end(),
                          [&](const TSettingRow& r) { return r.design.key == key; });
  if (row == settings_.end()) return;
  row->reported = value;
  updating_ = true;
  switch (row->design.kind) {
    case TSettingKind::skChoice: {
      const auto& choices = row->design.choices;
      auto choice = std::find_if(choices.begin(), choices.end(),
                                 [&](const TSettingChoice& c) { return c.value == value; });
      // A value that is not among the choices clears the selection with -1. SettingValue then
      // returns nothing, so the value is not reported back as something else.
      SendMessageW(row->control, CB_SETCURSEL,
                   choice == choices.end() ? -1 : choice - choices.begin(), 0);
      break;
    }
    case TSettingKind::skFlag:
      // Any text but the empty one ticks the box, even "0". Read back, a ticked box gives "1" and
      // an unticked one the empty string.
      SendMessageW(row->control, BM_SETCHECK, value.empty() ? BST_UNCHECKED : BST_CHECKED, 0);
      break;
    default:
      SetWindowTextW(row->control, Widen(value).c_str());
  }
  updating_ = false;
}

// The comparison with reported drops repeats, such as leaving a field that was not changed.
void TWin32ConverterView::ReportSetting(TSettingRow& setting) {
  std::optional<std::string> value = SettingValue(setting);
  if (!value || *value == setting.reported) return;
  // Stored before the handler runs: if the handler corrects the value through SetSettingValue,
  // that later value must remain.
  setting.reported = *value;
  Fire(events_.SettingChanged, setting.design.key, *value);
}

// Lists and check boxes report a change at once, so just the edit fields can hold text the form
// has not heard of. Convert and closing the window call this first, as the focus may still be in
// such a field.
void TWin32ConverterView::CommitEdits() {
  for (TSettingRow& setting : settings_)
    if (setting.design.kind != TSettingKind::skChoice && setting.design.kind != TSettingKind::skFlag)
      ReportSetting(setting);
}

// What a setting's control holds; none for a list with nothing chosen.
std::optional<std::string> TWin32ConverterView::SettingValue(const TSettingRow& setting) {
  switch (setting.design.kind) {
    case TSettingKind::skChoice: {
      const auto index = SendMessageW(setting.control, CB_GETCURSEL, 0, 0);
      // CB_GETCURSEL gives -1 when nothing is chosen, which must not be used as an index.
      if (index < 0 || index >= static_cast<LRESULT>(setting.design.choices.size()))
        return std::nullopt;
      return setting.design.choices[static_cast<std::size_t>(index)].value;
    }
    case TSettingKind::skFlag:
      return std::string(
          SendMessageW(setting.control, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "");
    default:
      return Narrow(WindowText(setting.control));
  }
}

// Setting the text from the program does not send the notification of leaving the field, so the
// new value is reported here. Cancelling the dialog changes nothing.
void TWin32ConverterView::Browse(TSettingRow& setting) {
  const std::wstring current = WindowText(setting.control);
  const auto chosen = setting.design.kind == TSettingKind::skFolder
                          ? ChooseFolder(main_, current)
                          : ChooseFile(main_, setting.design.filter, current);
  if (!chosen) return;
  SetWindowTextW(setting.control, chosen->c_str());
  ReportSetting(setting);
}

void TWin32ConverterView::SetAddFilter(const std::string& filter) { add_filter_ = filter; }

// Refills the list from scratch. updating_ is on meanwhile, since deleting selected rows would
// otherwise count as a change of selection by the user; redrawing is off so that the list does not
// flicker through each insertion.
void TWin32ConverterView::SetRows(const std::vector<TQueueRow>& rows) {
  updating_ = true;
  SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list_, LVM_DELETEALLITEMS, 0, 0);
  // Lets the list reserve memory for the rows in advance; it does not create them.
  SendMessageW(list_, LVM_SETITEMCOUNT, rows.size(), 0);
  // Replaced before the insertions, because painting and tips look rows up here by the list's
  // index.
  rows_ = rows;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) InsertRow(i, rows_[i]);
  SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list_, nullptr, TRUE);
  updating_ = false;
  // The refilled list has no selection, and no event tells the form so. A row the user picks next
  // differs from -1 and is therefore reported, even if it has the same index as before.
  reported_row_ = -1;
  ApplyControls();
}

// The item must exist before SetRowTexts can fill its columns. The name is a local copy because
// pszText wants a writable buffer.
void TWin32ConverterView::InsertRow(int index, const TQueueRow& row) {
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = index;
  std::wstring name = Widen(row.name);
  item.pszText = name.data();
  SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  SetRowTexts(index, row);
}

void TWin32ConverterView::SetRowTexts(int index, const TQueueRow& row) {
  const std::wstring texts[] = {Widen(row.name), Widen(row.details), StateText(row)};
  for (int column = cName; column <= cState; ++column) {
    LVITEMW item{};
    item.iSubItem = column;
    // The cast is needed for the structure shared with reading; when setting a text the list just
    // copies it.
    item.pszText = const_cast<wchar_t*>(texts[column].c_str());
    SendMessageW(list_, LVM_SETITEMTEXTW, index, reinterpret_cast<LPARAM>(&item));
  }
}

// Changes one row in place, so the selection and scroll position survive the frequent progress
// updates. An index outside the queue is ignored.
void TWin32ConverterView::UpdateRow(int index, const TQueueRow& row) {
  if (index < 0 || index >= static_cast<int>(rows_.size())) return;
  rows_[static_cast<std::size_t>(index)] = row;
  SetRowTexts(index, row);
  // The progress bar is drawn, not a text: the list may see no change.
  RECT cell{};
  // The rectangle is input as well as output: before the call, left says which part is wanted and
  // top holds the column's index.
  cell.left = LVIR_BOUNDS;
  cell.top = cState;
  if (SendMessageW(list_, LVM_GETSUBITEMRECT, index, reinterpret_cast<LPARAM>(&cell)))
    InvalidateRect(list_, &cell, FALSE);
}

// Selects one row and clears the others; an index outside the queue, such as -1, leaves nothing
// selected. The change is not reported back, as the form asked for it.
void TWin32ConverterView::SelectRow(int index) {
  updating_ = true;
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  // An item index of -1 applies the empty state to the whole list at once.
  SendMessageW(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
  if (index >= 0 && index < static_cast<int>(rows_.size())) {
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list_, LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&item));
    SendMessageW(list_, LVM_ENSUREVISIBLE, index, FALSE);
  }
  updating_ = false;
  // Recorded as known to the form, so a selection check still waiting in the message queue finds
  // nothing new.
  reported_row_ = CurrentRow();
  ApplyControls();
}

// The search starts after the index it is given, so -1 begins at the first row. The result is in
// rising order and is empty without a selection.
std::vector<int> TWin32ConverterView::SelectedRows() const {
  std::vector<int> rows;
  for (int i = -1;
       (i = static_cast<int>(SendMessageW(list_, LVM_GETNEXTITEM, i, LVNI_SELECTED))) >= 0;)
    rows.push_back(i);
  return rows;
}

// The row the preview and the Move buttons are about: the focused one when
// it is selected, else the first selected.
int TWin32ConverterView::CurrentRow() const {
  // With several rows selected, the focused one is the row the user touched last. The focus can
  // also rest on a deselected row, hence the second test.
  const int focused = static_cast<int>(SendMessageW(list_, LVM_GETNEXTITEM, -1, LVNI_FOCUSED));
  if (focused >= 0 && SendMessageW(list_, LVM_GETITEMSTATE, focused, LVIS_SELECTED) != 0)
    return focused;
  return static_cast<int>(SendMessageW(list_, LVM_GETNEXTITEM, -1, LVNI_SELECTED));
}

// Extending a selection without moving the current row fires nothing. -1 is reported when the last
// selected row is deselected.
void TWin32ConverterView::ReportSelection() {
  const int row = CurrentRow();
  if (row == reported_row_) return;
  reported_row_ = row;
  Fire(events_.RowSelected, row);
}

void TWin32ConverterView::EnableControls(const TConverterControls& controls) {
  controls_ = controls;
  ApplyControls();
}

// Applies the stored controls_ again as a whole. SetSettings calls it because newly made controls
// start enabled, whatever the form last asked for.
void TWin32ConverterView::ApplyControls() {
  EnableWindow(add_, controls_.add);
  EnableWindow(remove_, controls_.remove);
  EnableWindow(up_, controls_.move_up);
  EnableWindow(down_, controls_.move_down);
  for (const TSettingRow& row : settings_)
    for (HWND control : {row.label, row.control, row.browse})
      if (control != nullptr) EnableWindow(control, controls_.settings);
  EnableWindow(convert_, controls_.convert);
  EnableWindow(cancel_, controls_.cancel);
  // A disabled control keeps no focus: the keyboard goes on from the list.
  HWND focus = GetFocus();
  if (focus != nullptr && IsChild(main_, focus) && !IsWindowEnabled(focus))
    SetFocus(controls_.cancel ? cancel_ : list_);
}

// Turns pictures of three bytes per pixel into the 32-bit form that DrawPicture hands to Windows.
// A picture that is missing, has no size or has too few bytes becomes an empty bitmap, which
// DrawPicture takes as "nothing to show".
void TWin32ConverterView::SetPreview(const TPreview& preview) {
  auto to_bitmap = [](const std::optional<TPreviewPicture>& picture) {
    TBitmap bitmap;
    if (!picture || picture->width <= 0 || picture->height <= 0 ||
        picture->rgb.size() < static_cast<std::size_t>(picture->width) * picture->height * 3)
      return bitmap;
    bitmap.width = picture->width;
    bitmap.height = picture->height;
    bitmap.pixels.resize(static_cast<std::size_t>(bitmap.width) * bitmap.height);
    const std::uint8_t* rgb = picture->rgb.data();
    for (std::uint32_t& pixel : bitmap.pixels) {
      // The bytes 255, 128, 0 become 0xFF8000. With the lowest byte first in memory that is blue,
      // green, red, unused, the order of a 32-bit BI_RGB bitmap.
      pixel = (std::uint32_t{rgb[0]} << 16) | (std::uint32_t{rgb[1]} << 8) | rgb[2];
      rgb += 3;
    }
    return bitmap;
  };
  picture_ = to_bitmap(preview.picture);
  thumbnail_ = to_bitmap(preview.thumbnail);
  SetWindowTextW(preview_text_, Widen(preview.text).c_str());
  // Paint fills these three rectangles completely, so the background need not be erased first,
  // which would flicker.
  for (const RECT* place : {&picture_2x_, &picture_1x_, &thumbnail_place_})
    InvalidateRect(main_, place, FALSE);
}

void TWin32ConverterView::SetSummary(const std::string& text) {
  SetWindowTextW(summary_, Widen(text).c_str());
}

// The message box is modal but keeps handling messages, so the view can still be called while the
// question is open.
bool TWin32ConverterView::AskYesNo(const std::string& question) {
  return MessageBoxW(main_, Widen(question).c_str(), WindowText(main_).c_str(),
                     MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void TWin32ConverterView::ShowInFolder(const std::string& path) {
  // "/select," opens the folder with the file marked. The quotes keep a path with spaces or commas
  // together as one argument.
  const std::wstring arguments = L"/select,\"" + WindowsPath(path) + L"\"";
  ShellExecuteW(main_, L"open", L"explorer.exe", arguments.c_str(), nullptr, SW_SHOWNORMAL);
}

TSettingValues TWin32ConverterView::LoadSettings() {
  return ReadIniSection(SettingsPath(false), kSettingsSection);
}

void TWin32ConverterView::SaveSettings(const TSettingValues& values) {
  WriteIniSection(SettingsPath(true), kSettingsSection, values);
}

void TWin32ConverterView::AddFiles() {
  // Room for a long list of long names.
  std::wstring names(1 << 20, L'\0');
  if (!RunOpenFileDialog(main_, add_filter_, names,
                         OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_ENABLESIZING))
    return;
  std::vector<std::string> paths;
  // The buffer is passed as a pointer, as SelectedFiles has to read on past the first NUL.
  for (const std::wstring& path : SelectedFiles(names.c_str())) paths.push_back(Narrow(path));
  if (!paths.empty()) Fire(events_.FilesAdded, paths);
}

void TWin32ConverterView::DropFiles(HDROP drop) {
  std::vector<std::string> paths;
  // The index 0xFFFFFFFF asks for the number of files instead of a name.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // A call without a buffer returns the length without its NUL, so one place is added; the
    // resize after the real read drops it again.
    std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
    path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
    paths.push_back(Narrow(path));
  }
  // Releases the system's memory for the drop even when the files are then refused. The names have
  // been copied by now.
  DragFinish(drop);
  // While a run goes on the queue takes no files, as its Add button shows.
  if (controls_.add && !paths.empty()) Fire(events_.FilesAdded, paths);
}

// Whether a notification of a setting's control may tell of a new value:
// an edit field's when it is left, not at every key.
static bool IsChange(const TSettingDesign& design, int code) {
  // Codes of different control classes share one range of numbers, and BN_CLICKED is 0, so it
  // counts only for a flag. A match by chance does little, as ReportSetting fires nothing for an
  // unchanged value.
  return code == CBN_SELCHANGE || code == EN_KILLFOCUS ||
         (code == BN_CLICKED && design.kind == TSettingKind::skFlag);
}

// Takes notifications from the settings first, by their id range, then those of the fixed buttons.
// Within a setting the control's handle tells its browse button from its field.
void TWin32ConverterView::Command(int id, int code, HWND control) {
  if (id >= kFirstSettingId) {
    const auto index = static_cast<std::size_t>((id - kFirstSettingId) / 2);
    if (index >= settings_.size()) return;
    TSettingRow& setting = settings_[index];
    if (control == setting.browse) {
      if (code == BN_CLICKED) Browse(setting);
    } else if (!updating_ && IsChange(setting.design, code)) {
      ReportSetting(setting);
    }
    return;
  }
  if (code != BN_CLICKED) return;
  switch (id) {
    case kAddId: AddFiles(); break;
    case kRemoveId:
      if (controls_.remove && !SelectedRows().empty()) Fire(events_.RowsRemoved, SelectedRows());
      break;
    case kUpId:
    case kDownId:
      // The form is told where the row is to go: Move up on row 3 fires 3 and 2. The ends of the
      // queue are not checked here, so the form's move_up and move_down must switch the buttons
      // off there.
      if (const int row = CurrentRow(); row >= 0 && IsWindowEnabled(control))
        Fire(events_.RowMoved, row, id == kUpId ? row - 1 : row + 1);
      break;
    case kConvertId:
      // Enter can arrive here through DM_GETDEFID while the focus is in another control, so the
      // button's own state is tested.
      if (!IsWindowEnabled(convert_)) break;
      // With Enter the focus stays in the field being typed in, and its text must reach the form
      // before the run starts.
      CommitEdits();
      Fire(events_.ConvertClicked);
      break;
    case kCancelId:
      // Escape arrives as the same id without a click on the button, so cancel_ is tested and not
      // the control that was passed.
      if (IsWindowEnabled(cancel_)) Fire(events_.CancelClicked);
      break;
  }
}

// Returns true only when result holds the answer to the list; for the other notifications false
// leaves the reply to the default.
bool TWin32ConverterView::Notify(const NMHDR& header, LRESULT& result) {
  if (header.hwndFrom != list_) return false;
  switch (header.code) {
    case LVN_ITEMCHANGED: {
      const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
      // One click can bring several of these, for instance row 2 deselected, then row 5 selected
      // and focused. Only the first posts a message; by the time that arrives the list is settled,
      // and row 5 is reported without a -1 in between.
      if (!updating_ && (change.uChanged & LVIF_STATE) &&
          ((change.uOldState ^ change.uNewState) & (LVIS_SELECTED | LVIS_FOCUSED)) &&
          !selection_check_posted_) {
        selection_check_posted_ = true;
        PostMessageW(main_, kSelectionMessage, 0, 0);
      }
      return false;
    }
    case LVN_KEYDOWN:
      if (reinterpret_cast<const NMLVKEYDOWN&>(header).wVKey == VK_DELETE && controls_.remove &&
          !SelectedRows().empty())
        Fire(events_.RowsRemoved, SelectedRows());
      return false;
    case NM_DBLCLK: {
      // A double click below the last row gives -1.
      const int row = reinterpret_cast<const NMITEMACTIVATE&>(header).iItem;
      if (row >= 0) Fire(events_.RowActivated, row);
      return false;
    }
    case LVN_GETINFOTIPW:
      // The list expects the text to be written into the buffer the structure points to, so the
      // const of the header has to be cast away.
      ShowRowTip(const_cast<NMLVGETINFOTIPW&>(reinterpret_cast<const NMLVGETINFOTIPW&>(header)));
      return false;
    case NM_CUSTOMDRAW:
      result = CustomDrawRow(
          const_cast<NMLVCUSTOMDRAW&>(reinterpret_cast<const NMLVCUSTOMDRAW&>(header)));
      return true;
  }
  return false;
}

// A row's tip: the whole path, and the whole state, which the column may
// cut short (a failure's message).
void TWin32ConverterView::ShowRowTip(NMLVGETINFOTIPW& tip) const {
  if (tip.iItem < 0 || tip.iItem >= static_cast<int>(rows_.size()) || tip.cchTextMax <= 0) return;
  const TQueueRow& row = rows_[static_cast<std::size_t>(tip.iItem)];
  const std::wstring text = Widen(row.path) + L"\r\n" + StateText(row);
  // One place of the list's buffer is kept for the NUL; a longer text is cut there.
  const auto length =
      std::min<std::size_t>(text.size(), static_cast<std::size_t>(tip.cchTextMax) - 1);
  text.copy(tip.pszText, length);
  tip.pszText[length] = L'\0';
}

// The state column: a running row's progress bar, a failed row's message
// in red.
LRESULT TWin32ConverterView::CustomDrawRow(NMLVCUSTOMDRAW& draw) {
  // The list asks in stages, and each answer requests the next finer one: first the rows, then the
  // cells of a row. The code below the switch runs for single cells.
  switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: break;
    default: return CDRF_DODEFAULT;
  }
  const auto index = static_cast<std::size_t>(draw.nmcd.dwItemSpec);
  if (draw.iSubItem != cState || index >= rows_.size()) {
    // The colour is set for ordinary cells too, so that none depends on what another cell left in
    // draw.
    draw.clrText = GetSysColor(COLOR_WINDOWTEXT);
    return CDRF_NEWFONT;
  }
  const TQueueRow& row = rows_[index];
  const bool selected =
      SendMessageW(list_, LVM_GETITEMSTATE, index, LVIS_SELECTED) & LVIS_SELECTED;
  if (row.state == TRowState::rsRunning) {
    RECT cell{};
    cell.left = LVIR_BOUNDS;
    cell.top = cState;
    SendMessageW(list_, LVM_GETSUBITEMRECT, index, reinterpret_cast<LPARAM>(&cell));
    DrawProgress(draw.nmcd.hdc, cell, row, selected);
    // Tells the list not to draw its own text over the bar.
    return CDRF_SKIPDEFAULT;
  }
  // Red is left out on a selected row, where it would stand on the selection's background.
  draw.clrText = row.state == TRowState::rsFailed && !selected ? RGB(192, 0, 0)
                                                                 : GetSysColor(COLOR_WINDOWTEXT);
  return CDRF_NEWFONT;
}

void TWin32ConverterView::DrawProgress(HDC dc, const RECT& cell, const TQueueRow& row,
                                       bool selected) {
  const bool focused = GetFocus() == list_;
  // The list draws nothing in this cell, so the background must follow its selection colours here:
  // highlighted with the focus, grey without it.
  FillRect(dc, &cell, GetSysColorBrush(selected ? (focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE)
                                                : COLOR_WINDOW));
  RECT bar = cell;
  InflateRect(&bar, -Scale(3), -Scale(2));
  // In a very narrow column nothing is left inside the margins, and the background alone is drawn.
  if (bar.right <= bar.left) return;
  FillRect(dc, &bar, GetSysColorBrush(COLOR_WINDOW));
  FrameRect(dc, &bar, GetSysColorBrush(COLOR_BTNSHADOW));
  RECT filled = bar;
  InflateRect(&filled, -1, -1);
  // The frame's inside is filled in proportion: 100 pixels at a fraction of 0.25 fill 25. Clamping
  // keeps a fraction outside 0 to 1 from drawing beyond the frame.
  filled.right = filled.left + static_cast<LONG>((filled.right - filled.left) *
                                                 std::clamp(row.fraction, 0.0, 1.0));
  HBRUSH green = CreateSolidBrush(kProgressColour);
  FillRect(dc, &filled, green);
  // A brush made here must be deleted on each call; those from GetSysColorBrush belong to the
  // system and must not be.
  DeleteObject(green);
  std::wstring text = StateText(row);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &bar,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

// BeginPaint marks the window's area as painted; without it Windows would send WM_PAINT again and
// again.
void TWin32ConverterView::Paint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(main_, &paint);
  DrawPicture(dc, picture_2x_, picture_, nullptr);
  DrawPicture(dc, picture_1x_, picture_, nullptr);
  DrawPicture(dc, thumbnail_place_, thumbnail_, L"No thumbnail");
  EndPaint(main_, &paint);
}

// The bitmap scaled into place; without one, the screen stays black, or a
// frame says what is missing.
void TWin32ConverterView::DrawPicture(HDC dc, const RECT& place, const TBitmap& bitmap,
                                      const wchar_t* missing) {
  const int width = place.right - place.left, height = place.bottom - place.top;
  if (bitmap.pixels.empty()) {
    if (missing == nullptr) {
      FillRect(dc, &place, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      return;
    }
    FillRect(dc, &place, GetSysColorBrush(COLOR_BTNFACE));
    FrameRect(dc, &place, GetSysColorBrush(COLOR_BTNSHADOW));
    HGDIOBJ old = SelectObject(dc, font_);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    RECT text = place;
    DrawTextW(dc, missing, -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    return;
  }
  BITMAPINFO info{};
  // The negative height says that the rows run from top to bottom, as they do in pixels; a
  // positive one would show the picture upside down.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), bitmap.width, -bitmap.height, 1, 32, BI_RGB,
                    0, 0, 0, 0, 0};
  // Whole multiples keep the pixels sharp, as the handheld shows them.
  const bool whole = width % bitmap.width == 0 && height % bitmap.height == 0;
  // A bitmap 100 wide is repeated pixel by pixel in a place 200 wide, while 150, as display
  // scaling can give, is averaged with HALFTONE.
  SetStretchBltMode(dc, whole ? COLORONCOLOR : HALFTONE);
  // Windows requires the brush origin to be set again after choosing HALFTONE.
  SetBrushOrgEx(dc, 0, 0, nullptr);
  StretchDIBits(dc, place.left, place.top, width, height, 0, 0, bitmap.width, bitmap.height,
                bitmap.pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
}

// The smallest window that shows the preview and the settings' fields.
POINT TWin32ConverterView::MinimumWindowSize() const {
  // The same sums as the minimums in Layout. A smaller window would push the right and bottom
  // parts out of the client area, so a change in one place needs the other.
  RECT frame = {0, 0, Scale(kMargin + kMinLeftColumnWidth + 2 * kGap + kPreviewWidth + kMargin),
                Scale(kMargin + kPreviewHeight + kMargin + kButtonHeight + kMargin)};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(main_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(main_, GWL_EXSTYLE)));
  return {frame.right - frame.left, frame.bottom - frame.top};
}

// Moved to a screen of another DPI: the font and the layout follow, in
// the place the system suggests.
void TWin32ConverterView::DpiChanged(int dpi, const RECT& suggested) {
  // dpi_ changes first because the font is made from it, and the font comes before Layout because
  // the label column is measured with it.
  dpi_ = dpi;
  UpdateFont();
  SetWindowPos(main_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  // Needed even if the suggested size equals the old one, when no WM_SIZE would follow.
  Layout();
}

bool TWin32ConverterView::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam,
                                        LRESULT& result) {
  // A return of true means the message is dealt with and result is its answer, 0 unless set
  // otherwise; false leaves it to the caller's default handling.
  result = 0;
  switch (message) {
    case WM_COMMAND:
      Command(LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam));
      return true;
    case WM_NOTIFY:
      return Notify(*reinterpret_cast<const NMHDR*>(lparam), result);
    case WM_HSCROLL:
      // Reported when the movement ends, not at each step of a drag, so one drag asks for one new
      // preview.
      if (reinterpret_cast<HWND>(lparam) == position_ && LOWORD(wparam) == TB_ENDTRACK) {
        const auto position = SendMessageW(position_, TBM_GETPOS, 0, 0);
        Fire(events_.PreviewPositionChanged, static_cast<double>(position) / kPositionSteps);
      }
      return true;
    case kSelectionMessage:
      // Cleared before the report, so that a change of selection during the handler can post a new
      // check.
      selection_check_posted_ = false;
      ReportSelection();
      return true;
    case WM_DROPFILES:
      DropFiles(reinterpret_cast<HDROP>(wparam));
      return true;
    case DM_GETDEFID:
      // Enter, wherever the focus is (but on another button), is Convert.
      result = MAKELRESULT(kConvertId, DC_HASDEFID);
      return true;
    case WM_PAINT:
      Paint();
      return true;
    case WM_SIZE:
      // A minimised window has an empty client area, which is no size to lay out for.
      if (wparam != SIZE_MINIMIZED) Layout();
      return true;
    case WM_GETMINMAXINFO:
      reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = MinimumWindowSize();
      return true;
    case WM_DPICHANGED:
      DpiChanged(HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return true;
    case WM_ACTIVATE:
      // The focus leaves with the window and comes back to the same control.
      if (LOWORD(wparam) == WA_INACTIVE) {
        // While the window is being deactivated the focus is still in its control, so this is the
        // moment to note it; WM_SETFOCUS brings it back.
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(main_, focus)) saved_focus_ = focus;
      }
      return false;
    case WM_NEXTDLGCTL: {
      // What a dialog does for IsDialogMessage (a label's mnemonic moves the
      // focus to the label, then on to its control): the given control, or
      // the next or previous one in Tab order.
      HWND target = LOWORD(lparam) != 0
                        ? reinterpret_cast<HWND>(wparam)
                        : GetNextDlgTabItem(main_, GetFocus(), wparam != 0);
      if (target == nullptr) return true;
      SetFocus(target);
      // An edit field comes with its text selected, to be typed over.
      if (SendMessageW(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
        SendMessageW(target, EM_SETSEL, 0, -1);
      return true;
    }
    case WM_SETFOCUS:
      // The noted control may have been disabled in the meantime, for instance by a run, and could
      // not take the focus; the list takes it then.
      SetFocus(saved_focus_ != nullptr && IsWindowEnabled(saved_focus_) ? saved_focus_ : list_);
      return true;
    case WM_CLOSE:
      // Kept open when the form says so; else the widget set ends the loop.
      CommitEdits();
      // True, with result left at 0, swallows the message and the window stays open. False, also
      // when no handler is set, lets the closing go on.
      return events_.CloseRequested && !events_.CloseRequested();
  }
  return false;
}

}  // namespace dpg::ui
