// The converter window in native Win32 controls, made in the main window of
// TWin32WidgetSet: the queue in a list view, the settings as rows of a label
// and a control, the preview drawn from device-independent bitmaps, and the
// run's buttons.  Laid out in 96-dpi units scaled by the window's DPI.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui.h"
#include "ui_win32.h"

namespace dpg::ui {

class TWin32ConverterView : public TWin32WindowView {
 public:
  TWin32ConverterView(HWND main, const TFormDesign& design, const TConverterEvents& events);
  ~TWin32ConverterView() override;
  TWin32ConverterView(const TWin32ConverterView&) = delete;
  TWin32ConverterView& operator=(const TWin32ConverterView&) = delete;

  void SetSettings(const std::vector<TSettingDesign>& designs,
                   const TSettingValues& values) override;
  void SetSettingValue(const std::string& key, const std::string& value) override;
  void SetAddFilter(const std::string& filter) override;
  void SetRows(const std::vector<TQueueRow>& rows) override;
  void UpdateRow(int index, const TQueueRow& row) override;
  void SelectRow(int index) override;
  void SetPreview(const TPreview& preview) override;
  void EnableControls(const TConverterControls& controls) override;
  void SetSummary(const std::string& text) override;
  bool AskYesNo(const std::string& question) override;
  void ShowInFolder(const std::string& path) override;
  TSettingValues LoadSettings() override;
  void SaveSettings(const TSettingValues& values) override;

  bool HandleMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;

 private:
  struct TSettingRow {
    TSettingDesign design;
    HWND label = nullptr;
    HWND control = nullptr;
    HWND browse = nullptr;  // skFile, skFolder: the "..." button
    std::string reported = {};  // the value the form knows
  };
  // A picture as GDI draws it: 32-bit BGRX rows, top down.
  struct TBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
  };

  int Scale(int units) const { return MulDiv(units, dpi_, 96); }
  HWND AddControl(const wchar_t* window_class, const std::wstring& text, DWORD style, int id,
                  DWORD ex_style = 0);
  void CreateControls();
  void UpdateFont();
  void FitWindowToContents();
  SIZE NaturalClientSize() const;
  void Place(HWND control, int x, int y, int width, int height);
  void Layout();
  void LayoutQueue(int width, int bottom);
  int SettingLabelWidth(int limit) const;
  void LayoutSetting(const TSettingRow& row, int x, int y, int width, int label_width);
  void LayoutPreview(int x);
  POINT MinimumWindowSize() const;
  void DpiChanged(int dpi, const RECT& suggested);
  void SetColumnWidths();
  void InsertRow(int index, const TQueueRow& row);
  void SetRowTexts(int index, const TQueueRow& row);
  std::vector<int> SelectedRows() const;
  int CurrentRow() const;
  void ReportSelection();
  void ApplyControls();
  void Command(int id, int code, HWND control);
  bool Notify(const NMHDR& header, LRESULT& result);
  void ShowRowTip(NMLVGETINFOTIPW& tip) const;
  LRESULT CustomDrawRow(NMLVCUSTOMDRAW& draw);
  void DrawProgress(HDC dc, const RECT& cell, const TQueueRow& row, bool selected);
  void Paint();
  void DrawPicture(HDC dc, const RECT& place, const TBitmap& bitmap, const wchar_t* missing);
  void AddFiles();
  void DropFiles(HDROP drop);
  void Browse(TSettingRow& setting);
  void ReportSetting(TSettingRow& setting);
  // Reports the edit fields whose text changed since it was last reported
  // (the form hears of a field when it is left; Enter's Convert and closing
  // the window must not lose what is still being typed).
  void CommitEdits();
  static std::optional<std::string> SettingValue(const TSettingRow& setting);
  // Calls an event handler, when there is one.  The form's handlers come
  // through the application's dispatch, which shows a failure: none
  // crosses the window procedure.
  template <class Handler, class... Args>
  void Fire(const Handler& handler, Args&&... args);

  HWND main_;
  TFormDesign design_;
  TConverterEvents events_;
  int dpi_ = 96;
  HFONT font_ = nullptr;
  bool com_initialised_ = false;
  TConverterControls controls_;  // what the form lets take input
  // Set while the view changes its controls itself: their notifications are
  // not the user's doing.
  bool updating_ = false;
  bool selection_check_posted_ = false;
  int reported_row_ = -1;
  std::string add_filter_;

  HWND queue_label_ = nullptr, list_ = nullptr;
  HWND add_ = nullptr, remove_ = nullptr, up_ = nullptr, down_ = nullptr;
  HWND preview_text_ = nullptr, position_label_ = nullptr, position_ = nullptr;
  HWND summary_ = nullptr, convert_ = nullptr, cancel_ = nullptr;
  std::vector<TSettingRow> settings_;
  std::vector<TQueueRow> rows_;

  TBitmap picture_, thumbnail_;
  RECT picture_2x_{}, picture_1x_{}, thumbnail_place_{};
  HWND saved_focus_ = nullptr;
  HDWP moves_ = nullptr;  // the moves of a layout, made at once
};

// The names an open-file dialog that takes several files returns: one full
// path, or a folder and the names in it, each ended by a NUL, the list by
// another.
std::vector<std::wstring> SelectedFiles(const wchar_t* buffer);

// The keys and values of section in an INI file, and the section replaced
// by values (the file made first, in UTF-16, so that any character is kept).
TSettingValues ReadIniSection(const std::wstring& path, const std::wstring& section);
void WriteIniSection(const std::wstring& path, const std::wstring& section,
                     const TSettingValues& values);

}  // namespace dpg::ui
