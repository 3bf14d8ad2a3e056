// The converter window: a queue of files, the settings that apply to it, a
// preview of the selected file and the run's controls.  The program's form
// holds all the logic; a widget set only shows what the form gives it and
// reports what the user does, always on the event loop's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dpg::ui {

enum class TRowState { rsWaiting, rsRunning, rsDone, rsFailed };

// One file of the queue, as its row shows it.
struct TQueueRow {
  std::string path;     // the whole path (a tooltip may show it)
  std::string name;     // the file's name, shown
  std::string details;  // duration, picture size, rate and file size: "1:23  1920x1080  29.97 fps  120 MB"
  TRowState state = TRowState::rsWaiting;
  double fraction = 0;  // rsRunning: how far, 0 to 1 (a progress bar with the percentage)
  // rsWaiting: "Waiting" or "Repair"; rsRunning: "42%  3.1x  0:12 left";
  // rsDone: "movie.dpg, 12.3 MB, check passed"; rsFailed: the message.
  std::string status;
};

enum class TSettingKind {
  skChoice,  // a drop-down list of choices
  skText,    // an edit field; empty: the option is not given
  skFlag,    // a check box: "1" checked, "" not
  skFile,    // an edit field with a button that opens the open-file dialog
  skFolder,  // an edit field with a button that chooses a folder
};

struct TSettingChoice {
  std::string value;  // "" stands for the option not given (the default)
  std::string text;   // shown
};

// One setting; each stands for one console option of the program, and its
// value is that option's value ("" when the option is not given).
struct TSettingDesign {
  std::string key;    // the option: "--fps"
  std::string label;  // "&Frame rate:"; "&" marks the mnemonic
  TSettingKind kind = TSettingKind::skText;
  std::vector<TSettingChoice> choices;  // skChoice
  std::string hint;   // shown in an empty field: "the source's, at most 24"
  std::string filter; // skFile: the dialog's filter, as TOpenDialogSettings::Filter
};

using TSettingValues = std::map<std::string, std::string>;

// A 256x192 picture, RGB, 3 bytes a pixel, rows top down.
struct TPreviewPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// What the preview area shows: the picture as the handheld's screen will
// show it (drawn at 1x and 2x), DPG4's thumbnail when there is one, and a
// line under them ("0:42 of 1:23", or why there is no picture).
struct TPreview {
  std::optional<TPreviewPicture> picture;
  std::optional<TPreviewPicture> thumbnail;
  std::string text;
};

// Which of the window's controls take input, as the form decides; a view
// enables and disables its controls as told, and takes no act (a key, a
// drop) of a control that is off.
struct TConverterControls {
  bool add = false;        // the Add button, and files dropped on the window
  bool remove = false;     // the Remove button, and Delete on the queue
  bool move_up = false;
  bool move_down = false;
  bool settings = false;   // every setting's control
  bool convert = false;    // the Convert button, and Enter
  bool cancel = false;     // the Cancel button
  bool operator==(const TConverterControls&) const = default;
};

// What the user does, reported by the widget set to the form.  Any of them
// may be left empty.
struct TConverterEvents {
  // Files chosen with the Add button (an open-file dialog that takes
  // several) or dropped on the window from a file manager.
  std::function<void(const std::vector<std::string>& paths)> FilesAdded;
  std::function<void(const std::vector<int>& rows)> RowsRemoved;  // the Remove button or Delete
  std::function<void(int from, int to)> RowMoved;                 // Up and Down buttons
  std::function<void(int row)> RowSelected;                       // -1: none
  std::function<void(int row)> RowActivated;                      // a double-click or Enter on a row
  std::function<void(const std::string& key, const std::string& value)> SettingChanged;
  std::function<void(double fraction)> PreviewPositionChanged;    // the preview's slider, 0 to 1
  std::function<void()> ConvertClicked;  // the default button: Enter starts it
  std::function<void()> CancelClicked;
  // The window is to close; false keeps it open.
  std::function<bool()> CloseRequested;
};

// The window's parts, made by the widget set in the main window.
class TConverterView {
 public:
  virtual ~TConverterView() = default;

  // The settings' controls, made once, in this order, with their values.
  virtual void SetSettings(const std::vector<TSettingDesign>& designs, const TSettingValues& values) = 0;
  virtual void SetSettingValue(const std::string& key, const std::string& value) = 0;
  // The add-file dialog's filter ("description|pattern|...").
  virtual void SetAddFilter(const std::string& filter) = 0;

  // All rows, after rows were added, removed or moved.
  virtual void SetRows(const std::vector<TQueueRow>& rows) = 0;
  virtual void UpdateRow(int index, const TQueueRow& row) = 0;
  virtual void SelectRow(int index) = 0;

  virtual void SetPreview(const TPreview& preview) = 0;
  virtual void EnableControls(const TConverterControls& controls) = 0;
  // The line under the queue: "2 converted, 1 failed."
  virtual void SetSummary(const std::string& text) = 0;

  // A question with Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& question) = 0;
  // Shows the folder that holds path in the system's file manager.
  virtual void ShowInFolder(const std::string& path) = 0;

  // The settings kept between runs (QSettings on Linux, an INI file under
  // %APPDATA% on Windows); empty the first time.
  virtual TSettingValues LoadSettings() = 0;
  virtual void SaveSettings(const TSettingValues& values) = 0;
};

}  // namespace dpg::ui
