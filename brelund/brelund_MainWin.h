// The info tool's main form: a window whose memo shows the header report of
// one DPG file.
#pragma once

#include "ui.h"

namespace dpg::brelund {

inline constexpr const char* kTitle = "brelund.exe for DPG0/1/2";

ui::TFormDesign MainDesign();
ui::TMemoDesign InfoMemoDesign();
ui::TOpenDialogSettings dpgOpenDlgSettings();

class TMain : public ui::TForm {
 public:
  explicit TMain(ui::TApplication& application);

  void FormCreate() override;

  ui::TOpenDialog dpgOpenDlg;
  ui::TMemo InfoMemo;
};

extern TMain* Main;

}  // namespace dpg::brelund
