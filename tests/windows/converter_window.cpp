// The converter window of the Windows widget set with fixed contents, for
// converter_window_test.sh: settings of each kind, three rows (waiting,
// running at 42 %, failed), a preview picture and a thumbnail.  Once the
// loop runs it drops two files on the window as Explorer would, and keeps
// settings through the INI file and back.  Every event is printed on
// stdout, a line each; Convert starts a "run" (only Cancel enabled), Cancel ends it;
// the first close request is refused, the second accepted.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "converter_view.h"
#include "ui_win32.h"
#include "unicode.h"

namespace {

using namespace dpg::ui;

void Print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

TSettingDesign Setting(std::string key, std::string label, TSettingKind kind,
                       std::vector<TSettingChoice> choices = {}, std::string hint = "",
                       std::string filter = "") {
  return {std::move(key), std::move(label), kind, std::move(choices), std::move(hint),
          std::move(filter)};
}

std::vector<TSettingDesign> Designs() {
  using enum TSettingKind;
  return {
      Setting("--version", "&Version:", skChoice,
              {{"", "DPG4 (with a thumbnail)"}, {"3", "DPG3"}, {"2", "DPG2"}, {"1", "DPG1"},
               {"0", "DPG0"}}),
      Setting("--fps", "&Frame rate:", skText, {}, "the source's, at most 24"),
      Setting("--quality", "Qualit&y:", skChoice, {{"", "Normal"}, {"high", "High (two passes)"}}),
      Setting("--aspect", "Aspec&t:", skChoice,
              {{"", "Fit (letterbox)"}, {"stretch", "Stretch"}, {"crop", "Crop"}}),
      Setting("--mono", "&Mono sound", skFlag),
      Setting("--subtitles", "&Subtitles file:", skFile, {}, "automatic", "Subtitles|*.srt;*.ass"),
      Setting("--output-folder", "&Output folder:", skFolder, {}, "beside each video"),
  };
}

std::vector<TQueueRow> Rows() {
  TQueueRow waiting{"Z:\\videos\\holiday.mp4", "holiday.mp4", "1:23  1920x1080  29.97 fps  120 MB",
                    TRowState::rsWaiting, 0, "Waiting"};
  TQueueRow running{"Z:\\videos\\動画クリップ.mkv", "動画クリップ.mkv",
                    "0:45  1280x720  25 fps  40 MB", TRowState::rsRunning, 0.42,
                    "42%  3.1x  0:12 left"};
  TQueueRow failed{"Z:\\videos\\broken.avi", "broken.avi", "", TRowState::rsFailed, 0,
                   "Invalid data found when processing input"};
  return {waiting, running, failed};
}

// Colour bars between the black bars of a wide picture, with a white disc.
TPreviewPicture Picture() {
  TPreviewPicture picture{256, 192, std::vector<std::uint8_t>(256 * 192 * 3)};
  static constexpr std::uint8_t kBars[][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192},
                                              {0, 192, 0},     {192, 0, 192}, {192, 0, 0},
                                              {0, 0, 192},     {16, 16, 16}};
  for (int y = 24; y < 168; ++y)
    for (int x = 0; x < 256; ++x) {
      const int dx = x - 128, dy = y - 96;
      const bool disc = dx * dx + dy * dy < 40 * 40;
      for (int c = 0; c < 3; ++c)
        picture.rgb[(y * 256 + x) * 3 + c] = disc ? 255 : kBars[x / 32][c];
    }
  return picture;
}

TPreviewPicture Thumbnail() {
  TPreviewPicture thumbnail{256, 192, std::vector<std::uint8_t>(256 * 192 * 3)};
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x) {
      std::uint8_t* pixel = &thumbnail.rgb[(y * 256 + x) * 3];
      pixel[0] = static_cast<std::uint8_t>(x);
      pixel[1] = static_cast<std::uint8_t>(y + 32);
      pixel[2] = ((x / 32 + y / 32) % 2) ? 224 : 96;
    }
  return thumbnail;
}

// Two names dropped on window, as Explorer hands them over.
void DropFiles(HWND window) {
  const std::wstring names = std::wstring(L"Z:\\tmp\\ドロップ.mp4") + L'\0' +
                             L"Z:\\tmp\\second.mkv" + L'\0' + L'\0';
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  names.copy(reinterpret_cast<wchar_t*>(drop + 1), names.size());
  GlobalUnlock(memory);
  PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

// Saves values with non-ASCII characters and reads them back; the file the
// user had (this Wine prefix's) is put back afterwards.
void KeepSettings(TConverterView& view) {
  wchar_t app_data[MAX_PATH] = L"";
  SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, app_data);
  const std::filesystem::path file = std::filesystem::path(app_data) / L"holmvik" / L"selvik.ini";
  std::optional<std::string> before;
  if (std::ifstream in{file, std::ios::binary})
    before.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::filesystem::remove(file);
  const TSettingValues values = {{"--output-folder", "C:\\ビデオ\\出力 "}, {"--fps", "24"},
                                 {"--mono", ""}};
  view.SaveSettings(values);
  Print(view.LoadSettings() == values ? "Settings kept" : "Settings lost");
  std::filesystem::remove(file);
  if (before) std::ofstream(file, std::ios::binary) << *before;
}

// What the form enables when idle with a middle row selected, and during a run.
TConverterControls Idle() {
  TConverterControls controls;
  controls.add = controls.remove = controls.move_up = controls.move_down = true;
  controls.settings = controls.convert = true;
  return controls;
}

TConverterControls Running() {
  TConverterControls controls;
  controls.cancel = true;
  return controls;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "|") + part;
  return text;
}

}  // namespace

int main() {
  TWin32WidgetSet widgets;
  TFormDesign design;  // the caption bar selvik starts with
  design.Caption = "Converter window test";
  design.BorderStyle = TBorderStyle::bsToolWindow;
  design.BorderIcons = false;
  design.ClientWidth = 184;
  design.ClientHeight = 45;
  widgets.CreateMainWindow(design);

  TConverterView* view = nullptr;
  int close_requests = 0;
  TConverterEvents events;
  events.FilesAdded = [](const std::vector<std::string>& paths) {
    Print("FilesAdded " + Joined(paths));
  };
  events.RowsRemoved = [](const std::vector<int>& rows) {
    std::vector<std::string> numbers;
    for (int row : rows) numbers.push_back(std::to_string(row));
    Print("RowsRemoved " + Joined(numbers));
  };
  events.RowMoved = [](int from, int to) {
    Print("RowMoved " + std::to_string(from) + " " + std::to_string(to));
  };
  events.RowSelected = [](int row) { Print("RowSelected " + std::to_string(row)); };
  events.RowActivated = [](int row) { Print("RowActivated " + std::to_string(row)); };
  events.SettingChanged = [](const std::string& key, const std::string& value) {
    Print("SettingChanged " + key + "=" + value);
  };
  events.PreviewPositionChanged = [](double fraction) {
    Print("PreviewPositionChanged " + std::to_string(fraction));
  };
  events.ConvertClicked = [&] {
    Print("ConvertClicked");
    view->EnableControls(Running());
  };
  events.CancelClicked = [&] {
    Print("CancelClicked");
    view->EnableControls(Idle());
  };
  events.CloseRequested = [&] {
    Print("CloseRequested");
    return ++close_requests > 1;
  };
  ProvideConverterView(widgets);
  view = widgets.CreateConverterView(events);
  view->SetSettings(Designs(), {{"--version", "2"}, {"--mono", "1"}, {"--fps", "12"}});
  view->SetAddFilter("Videos|*.mp4;*.mkv;*.avi|All files|*.*");
  view->SetRows(Rows());
  view->SelectRow(1);
  view->EnableControls(Idle());
  view->SetPreview({Picture(), Thumbnail(), "0:20 of 0:45, letterboxed"});
  view->SetSummary("1 converted, 1 failed.");
  widgets.Post([&] {
    DropFiles(widgets.MainWindow());
    KeepSettings(*view);
  });
  widgets.RunLoop();
  Print("Ended");
  return 0;
}
