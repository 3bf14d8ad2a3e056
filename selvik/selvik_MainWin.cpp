/*
 * Handles one file per start, with a caption bar as its display. FormCreate starts a timer, and
 * the first tick gets a path, hands it to Repair or Convert by what IsDPGFile says, and then ends
 * the application. Both run their work inside a single call that reports through callbacks which
 * rewrite the caption; afterwards they put the plain title back and show a message built from the
 * result.
 */
#include "selvik_MainWin.h"

#include <cmath>

#include "convert.h"
#include "paths.h"
#include "text.h"

namespace dpg::selvik {

TMain* Main = nullptr;

ui::TFormDesign MainDesign() {
  ui::TFormDesign design;
  design.Caption = "Main";
  design.BorderStyle = ui::TBorderStyle::bsToolWindow;
  design.BorderIcons = false;
  design.ClientWidth = 184;
  design.ClientHeight = 45;
  return design;
}

// Videos are offered only by a build that encodes them.
ui::TOpenDialogSettings DPGOpenDlgSettings() {
  if (!EncoderAvailable())
    return {"Choose the DPG file to repair", "nDs-mPeG VideoFile (*.dpg)|*.dpg", "dpg"};
  return {"Choose a video to convert, or the DPG file to repair",
          "Videos (*.mp4 *.mkv *.avi *.webm *.mov *.m4v *.mpg *.mpeg *.wmv *.flv *.3gp)|"
          "*.mp4;*.mkv;*.avi;*.webm;*.mov;*.m4v;*.mpg;*.mpeg;*.wmv;*.flv;*.3gp|"
          "nDs-mPeG VideoFile (*.dpg)|*.dpg|All files (*.*)|*.*",
          "dpg"};
}

// Names are escaped in the messages, as in the console's lines.
std::string ConvertMessage(const TConvertResult& result) {
  std::string message;
  // Warnings go first, one to a line, so the line that names the file closes the message.
  for (const std::string& warning : result.encoded.warnings) message += warning + "\n";
  return message + "Wrote " + EscapedText(result.mux.output_path) + " (" +
         std::to_string(result.mux.file_size) + " bytes): " + std::to_string(result.mux.header.TotalFrame) +
         " frames.";
}

std::string RepairMessage(const std::string& input_path, const TRepairResult& result) {
  // With nothing written the message names the input, by its file name alone.
  if (!result.written) return EscapedText(ExtractFileName(input_path)) + ": nothing to repair.";
  std::string message;
  for (const TCorrection& c : result.corrections)
    message += c.field + ": " + c.old_value + " -> " + c.new_value + "\n";
  return message + "Wrote " + EscapedText(result.output_path) + " (" + std::to_string(result.file_size) +
         " bytes).";
}

TMain::TMain(ui::TApplication& application)
    : TForm(application, MainDesign()),
      DPGOpenDlg(*this, DPGOpenDlgSettings()),
      Timer1(*this, 1, true, [this] { Timer1Timer(); }) {}

void TMain::FormCreate() {
  Timer1.SetEnabled(true);
  // A client height of 0 leaves just the title bar, in place of the design's 45.
  SetClientHeight(0);
  SetTitleText(kTitle);
}

void TMain::Timer1Timer() {
  // Stopped before anything else, so that no further tick can start a second job while the dialog
  // or the closing message is open.
  Timer1.SetEnabled(false);
  const std::string path = ui::FileToWorkOn(Application(), DPGOpenDlg);
  if (path.empty()) {
    Application().Terminate();
    return;
  }
  if (IsDPGFile(path))
    Repair(path);
  else
    Convert(path);
  Application().Terminate();
}

void TMain::Repair(const std::string& path) {
  const TRepairResult result = RepairDPG(
      path, "", {}, [this](const std::string& text) { SetTitleText(text); },
      [this](std::uint64_t done, std::uint64_t total) { Application().ShowProgress(done, total); });
  SetTitleText(kTitle);
  Application().ShowMessage(RepairMessage(path, result));
}

// The caption shows the step, and the percentage while the video is encoded.
void TMain::Convert(const std::string& path) {
  // -1 is no percentage, so the first report sets the caption even at 0. Later ones set it when
  // the whole percentage changes: 0.504 and 0.509 both floor to 50, and the second is skipped.
  int shown = -1;
  const TConvertResult result = ConvertToDPG(
      path, DefaultConvertOutput(path), {}, [this](const std::string& text) { SetTitleText(text); },
      [&](double fraction, double, double) {
        const int percent = static_cast<int>(std::floor(fraction * 100));
        if (percent == shown) return;
        shown = percent;
        SetTitleText("Encode. " + std::to_string(percent) + "%");
      });
  SetTitleText(kTitle);
  Application().ShowMessage(ConvertMessage(result));
}

}  // namespace dpg::selvik
