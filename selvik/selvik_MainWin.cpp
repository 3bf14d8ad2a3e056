#include "selvik_MainWin.h"

#include "paths.h"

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

ui::TOpenDialogSettings DPGOpenDlgSettings() {
  return {"Choose the DPG file to repair", "nDs-mPeG VideoFile (*.dpg)|*.dpg", "dpg"};
}

std::string RepairMessage(const std::string& input_path, const TRepairResult& result) {
  if (!result.written) return ExtractFileName(input_path) + ": nothing to repair.";
  std::string message;
  for (const TCorrection& c : result.corrections)
    message += c.field + ": " + c.old_value + " -> " + c.new_value + "\n";
  return message + "Wrote " + result.output_path + " (" + std::to_string(result.file_size) + " bytes).";
}

TMain::TMain(ui::TApplication& application)
    : TForm(application, MainDesign()),
      DPGOpenDlg(*this, DPGOpenDlgSettings()),
      Timer1(*this, 1, true, [this] { Timer1Timer(); }) {}

void TMain::SetTitleText(const std::string& text) {
  Application().SetTitle(text);
  SetCaption(Application().Title());
}

void TMain::FormCreate() {
  Timer1.SetEnabled(true);
  SetClientHeight(0);
  SetTitleText(kTitle);
}

void TMain::Timer1Timer() {
  Timer1.SetEnabled(false);
  std::string path = FirstParam(Application().Args());
  if (!FileExists(path)) path.clear();
  if (path.empty() && DPGOpenDlg.Execute()) path = DPGOpenDlg.FileName;
  if (path.empty()) {
    Application().Terminate();
    return;
  }
  const TRepairResult result = RepairDPG(
      path, "", {}, [this](const std::string& text) { SetTitleText(text); },
      [this](std::uint64_t done, std::uint64_t total) { Application().ShowProgress(done, total); });
  SetTitleText(kTitle);
  Application().ShowMessage(RepairMessage(path, result));
  Application().Terminate();
}

}  // namespace dpg::selvik
