#include "brelund_MainWin.h"

#include "_dpg_const.h"
#include "paths.h"

namespace dpg::brelund {

TMain* Main = nullptr;

ui::TFormDesign MainDesign() {
  ui::TFormDesign design;
  design.Caption = "Main";
  design.BorderStyle = ui::TBorderStyle::bsSizeable;
  design.Width = 340;  // outer size
  design.Height = 342;
  design.ClientWidth = 332;  // inside the frame, all of it the memo's
  design.ClientHeight = 315;
  return design;
}

ui::TMemoDesign InfoMemoDesign() {
  ui::TMemoDesign design;
  design.Text = "InfoMemo";
  design.WordWrap = true;
  design.ReadOnly = false;
  design.VerticalScrollBar = true;
  design.HorizontalScrollBar = false;
  design.FontName = "Terminal";
  design.FontHeight = 19;
  return design;
}

ui::TOpenDialogSettings dpgOpenDlgSettings() {
  return {"", "nDs-mPeG VideoFile (*.dpg)|*.dpg", "dpg"};
}

TMain::TMain(ui::TApplication& application)
    : TForm(application, MainDesign()),
      dpgOpenDlg(*this, dpgOpenDlgSettings()),
      InfoMemo(*this, InfoMemoDesign()) {}

void TMain::FormCreate() {
  SetTitleText(kTitle);

  std::string path = FirstParam(Application().Args());
  const bool named_file_missing = !path.empty() && !FileExists(path);
  if (named_file_missing) Application().ShowFileNotFound(path);
  bool chosen = false;
  if (!FileExists(path) && dpgOpenDlg.Execute()) {
    path = dpgOpenDlg.FileName;
    chosen = true;
  }
  if (!FileExists(path)) {
    // A cancelled choice is no failure, unless the name given or chosen
    // names no file.
    if (chosen || named_file_missing) Application().ExitCode = 1;
    Application().Terminate();
    return;
  }

  // On a terminal a name's control characters would act, not show; in a
  // file or a pipe the report stays exact.
  const std::string report = MakeDPGReport(path, InfoMemo.OnTerminal());
  if (report == kNoDPGFile) Application().ExitCode = 1;
  InfoMemo.SetText(report);
}

}  // namespace dpg::brelund
