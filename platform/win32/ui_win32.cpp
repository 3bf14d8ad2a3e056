/*
 * Runs the program's windows on the Win32 API: an application window of no size that stands for
 * the program in the taskbar, and the main window it owns, which can hold a memo or the
 * converter's controls. CreateMainWindow comes first, since the memo, the converter, the timers
 * and the posted tasks need its handle. RunLoop then shows both windows and dispatches messages to
 * MainProc, which finds its object through the window's user data and passes on timer ticks and
 * waiting tasks. Terminate posts to the application window, whose procedure ends the loop.
 */
#include "ui_win32.h"

#include <commdlg.h>

#include "unicode.h"

namespace dpg::ui {
namespace {

using win32::Narrow;
using win32::Widen;

constexpr wchar_t kApplicationClass[] = L"TApplication";
constexpr wchar_t kMainClass[] = L"TMain";
// Posted to the application window: the terminate request.
constexpr UINT kTerminateMessage = WM_APP + 1;
// Posted to the main window: tasks are waiting in the queue of Post.
constexpr UINT kPostedTasksMessage = WM_APP + 2;

LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kTerminateMessage:
      // PostQuitMessage acts on the calling thread's queue, so it is called here, on the thread
      // that owns the window, and not in Terminate.
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      // The taskbar entry is this window's: closing it (SC_CLOSE, which
      // arrives here as WM_CLOSE) closes the main form, as on the form.
      if (auto main = reinterpret_cast<HWND>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        SendMessageW(main, WM_CLOSE, 0, 0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void RegisterClasses(WNDPROC main_proc) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  // Windows takes a system colour as a class brush only as its index plus one.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpfnWndProc = ApplicationProc;
  window_class.lpszClassName = kApplicationClass;
  RegisterClassExW(&window_class);
  window_class.lpfnWndProc = main_proc;
  window_class.lpszClassName = kMainClass;
  RegisterClassExW(&window_class);
}

// Windows' multi-line edit control wants CR LF between lines.
std::wstring WithCrLf(const std::string& text) {
  std::wstring wide, source = Widen(text);
  for (std::size_t i = 0; i < source.size(); ++i) {
    // A CR LF already there stays as it is: a LF b CR LF c becomes a CR LF b CR LF c.
    if (source[i] == L'\n' && (i == 0 || source[i - 1] != L'\r')) wide += L'\r';
    wide += source[i];
  }
  return wide;
}

}  // namespace

// Turns "Video|*.avi" into Video, null, *.avi and two nulls: the dialog wants its pairs separated
// by nulls and takes an empty string as the end of the list.
std::wstring DialogFilter(const std::string& filter) {
  std::wstring wide = Widen(filter);
  for (wchar_t& c : wide)
    if (c == L'|') c = L'\0';
  return wide + std::wstring(2, L'\0');
}

// names is input and output: its text on entry is the name first shown, and its size is the room
// for the answer, so the caller must size it beforehand. False means that the user cancelled or
// that the dialog failed.
bool RunOpenFileDialog(HWND owner, const std::string& filter, std::wstring& names, DWORD flags,
                       const std::wstring& title, const std::wstring& extension) {
  const std::wstring dialog_filter = DialogFilter(filter);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.empty() ? nullptr : dialog_filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = names.data();
  dialog.nMaxFile = static_cast<DWORD>(names.size());
  dialog.lpstrTitle = title.empty() ? nullptr : title.c_str();
  dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
  dialog.Flags = flags;
  return GetOpenFileNameW(&dialog) != 0;
}

TWin32WidgetSet::TWin32WidgetSet() {
  RegisterClasses(MainProc);
  HDC screen = GetDC(nullptr);
  dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // The taskbar entry: a window of no size that is "shown" off the screen.
  application_ = CreateWindowExW(0, kApplicationClass, L"", WS_POPUP | WS_CAPTION | WS_SYSMENU |
                                 WS_MINIMIZEBOX, GetSystemMetrics(SM_CXSCREEN) / 2,
                                 GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
}

// The main window goes first and takes its child, the memo, with it. Its last messages still pass
// through the converter object, so that is freed only afterwards, and the font when the memo no
// longer uses it.
TWin32WidgetSet::~TWin32WidgetSet() {
  if (main_ != nullptr) DestroyWindow(main_);
  converter_.reset();
  if (application_ != nullptr) DestroyWindow(application_);
  if (memo_font_ != nullptr) DeleteObject(memo_font_);
}

LRESULT CALLBACK TWin32WidgetSet::MainProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<TWin32WidgetSet*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  LRESULT result = 0;
  // The converter sees a message first and can end its handling here.
  if (self != nullptr && self->converter_ != nullptr &&
      self->converter_->HandleMessage(message, wparam, lparam, result))
    return result;
  switch (message) {
    case WM_NCCREATE:
      // CreateWindowExW got the object as its last argument; from here on self is set. Earlier
      // messages, such as WM_GETMINMAXINFO, arrive with self null. DefWindowProcW must still
      // answer this one, as a result of 0 would stop the creation.
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(
                                                   reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
      break;
    case WM_TIMER:
      if (self != nullptr) {
        // KillTimer leaves a WM_TIMER that is already queued, so an id can arrive after
        // RemoveTimer has erased it.
        auto timer = self->timers_.find(wparam);
        if (timer != self->timers_.end()) timer->second->Tick();
      }
      return 0;
    case kPostedTasksMessage:
      if (self != nullptr) self->RunPostedTasks();
      return 0;
    case WM_SIZE:
      if (self != nullptr && self->memo_ != nullptr)
        MoveWindow(self->memo_, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
      return 0;
    case WM_CLOSE:
      // Closing the main window ends the program, as a terminate does.
      if (self != nullptr) self->Terminate();
      // Without DefWindowProcW the window is not destroyed here: RunLoop hides it at its end, and
      // the destructor destroys it.
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The outer size is the scaled client size plus the frame, unless the design gives a Width or
// Height above 0, which is then used as the outer size. The window is made without WS_VISIBLE and
// stays hidden until RunLoop.
void TWin32WidgetSet::CreateMainWindow(const TFormDesign& design) {
  design_ = design;
  caption_bar_only_ = design.BorderStyle == TBorderStyle::bsToolWindow;
  client_width_ = Scaled(design.ClientWidth);
  DWORD style = caption_bar_only_ ? WS_POPUP | WS_CAPTION : WS_OVERLAPPEDWINDOW;
  if (!design.BorderIcons) style &= ~(WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
  const DWORD ex_style = caption_bar_only_ ? WS_EX_TOOLWINDOW : 0;
  RECT frame = {0, 0, client_width_, Scaled(design.ClientHeight)};
  AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  const int width = design.Width > 0 ? Scaled(design.Width) : frame.right - frame.left;
  const int height = design.Height > 0 ? Scaled(design.Height) : frame.bottom - frame.top;
  main_ = CreateWindowExW(ex_style, kMainClass, Widen(design.Caption).c_str(), style, CW_USEDEFAULT,
                          CW_USEDEFAULT, width, height, application_, nullptr,
                          GetModuleHandleW(nullptr), this);
  SetWindowLongPtrW(application_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(main_));
}

// Returns null when no converter_maker_ is set. The view stays owned by this object, so the caller
// must not delete it.
TConverterView* TWin32WidgetSet::CreateConverterView(const TConverterEvents& events) {
  if (!converter_maker_) return nullptr;
  caption_bar_only_ = false;
  converter_ = converter_maker_(main_, design_, events);
  return converter_.get();
}

void TWin32WidgetSet::CreateMemo(const TMemoDesign& design) {
  DWORD style = WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_NOHIDESEL;
  if (design.VerticalScrollBar) style |= WS_VSCROLL;
  if (design.HorizontalScrollBar) style |= WS_HSCROLL;
  // A multi-line edit control wraps its lines unless it may scroll sideways.
  if (!design.WordWrap) style |= ES_AUTOHSCROLL;
  if (design.ReadOnly) style |= ES_READONLY;
  RECT client;
  GetClientRect(main_, &client);
  memo_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", Widen(design.Text).c_str(), style, 0, 0,
                          client.right, client.bottom, main_, nullptr, GetModuleHandleW(nullptr),
                          nullptr);
  // The designed face in the Japanese character set; where it has no such
  // glyphs, a fixed-pitch face that has.
  for (const std::wstring& face : {Widen(design.FontName), std::wstring(L"MS Gothic")}) {
    if (memo_font_ != nullptr) DeleteObject(memo_font_);
    // A negative height asks for the height of the characters, not of the whole cell with its
    // internal leading.
    memo_font_ = CreateFontW(-Scaled(design.FontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, face.c_str());
    HDC dc = GetDC(memo_);
    HGDIOBJ old = SelectObject(dc, memo_font_);
    TEXTMETRICW metrics{};
    // CreateFontW puts another font in place of a missing face without failing, so only the
    // metrics of the selected font tell whether the character set was met. If not, the next round
    // deletes this font and tries MS Gothic, which is kept whatever it reports.
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(memo_, dc);
    if (metrics.tmCharSet == SHIFTJIS_CHARSET) break;
  }
  SendMessageW(memo_, WM_SETFONT, reinterpret_cast<WPARAM>(memo_font_), TRUE);
}

void TWin32WidgetSet::SetCaption(const std::string& caption) {
  SetWindowTextW(main_, Widen(caption).c_str());
  // Drawn at once: the program may process no messages for a while.
  RedrawWindow(main_, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
}

// The frame is worked out from the window's present styles. The width goes back to client_width_,
// even if the user has resized the window.
void TWin32WidgetSet::SetClientHeight(int height) {
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(main_, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(main_, GWL_EXSTYLE));
  RECT frame = {0, 0, client_width_, Scaled(height)};
  AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  SetWindowPos(main_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWin32WidgetSet::SetMemoText(const std::string& text) {
  SetWindowTextW(memo_, WithCrLf(text).c_str());
}

void TWin32WidgetSet::SetApplicationTitle(const std::string& title) {
  SetWindowTextW(application_, Widen(title).c_str());
}

std::optional<std::string> TWin32WidgetSet::ExecuteOpenDialog(const TOpenDialogSettings& settings) {
  std::wstring name(32768, L'\0');
  // No must-exist flags: a typed name of a missing file comes back as typed.
  if (!RunOpenFileDialog(IsWindowVisible(main_) ? main_ : application_, settings.Filter, name,
                         OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING, Widen(settings.Title),
                         Widen(settings.DefaultExt)))
    return std::nullopt;
  // The buffer is 32768 characters long; c_str() ends the name at its first null.
  return Narrow(name.c_str());
}

void TWin32WidgetSet::ShowBox(const std::string& caption, const std::string& text, UINT icon) {
  MessageBoxW(IsWindowVisible(main_) ? main_ : application_, Widen(text).c_str(),
              Widen(caption).c_str(), MB_OK | icon);
}

void TWin32WidgetSet::ShowMessage(const std::string& caption, const std::string& text) {
  ShowBox(caption, text, 0);
}

void TWin32WidgetSet::ShowErrorBox(const std::string& caption, const std::string& text) {
  ShowBox(caption, text, MB_ICONERROR);
}

// A timer keeps its id while it is disabled. 0 stands for not found, so next_timer_id_ must not
// give it out. SetTimer with a known id replaces the running timer, which is how a new interval
// takes effect.
void TWin32WidgetSet::UpdateTimer(TTimer& timer) {
  UINT_PTR id = 0;
  for (const auto& [known, t] : timers_)
    if (t == &timer) id = known;
  if (id == 0) {
    id = next_timer_id_++;
    timers_[id] = &timer;
  }
  if (timer.Enabled())
    SetTimer(main_, id, static_cast<UINT>(timer.Interval()), nullptr);
  else
    KillTimer(main_, id);
}

// timers_ holds bare pointers, so a timer must be removed before it is destroyed, or MainProc
// would call Tick on a dead object. An unknown timer is ignored.
void TWin32WidgetSet::RemoveTimer(TTimer& timer) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second != &timer) continue;
    KillTimer(main_, it->first);
    timers_.erase(it);
    return;
  }
}

void TWin32WidgetSet::RunLoop() {
  ShowWindow(application_, SW_SHOWNOACTIVATE);
  ShowWindow(main_, SW_SHOWNORMAL);
  UpdateWindow(main_);
  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 for an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // The converter window's keyboard: Tab, mnemonics, Enter for Convert.
    if (converter_ != nullptr && IsDialogMessageW(main_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  ShowWindow(main_, SW_HIDE);
}

// The task is in the queue before the message goes out, so it is there when MainProc looks. One
// message may run several tasks, and the later messages then find the queue empty.
void TWin32WidgetSet::Post(std::function<void()> task) {
  {
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(task));
  }
  PostMessageW(main_, kPostedTasksMessage, 0, 0);
}

// The whole queue is taken out under the lock and run outside it, so a task may call Post without
// blocking itself; what it posts waits for the next message.
void TWin32WidgetSet::RunPostedTasks() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(posted_mutex_);
    tasks.swap(posted_);
  }
  for (auto& task : tasks) task();
}

void TWin32WidgetSet::Terminate() { PostMessageW(application_, kTerminateMessage, 0, 0); }

}  // namespace dpg::ui
