// selvik's main form: asks for a DPG file, repairs it while a caption bar
// shows the step in progress, and ends with a message that names the file
// written and its size.
#pragma once

#include <string>

#include "repair.h"
#include "ui.h"

namespace dpg::selvik {

inline constexpr const char* kTitle = "selvik for DPG0-4";

ui::TFormDesign MainDesign();
ui::TOpenDialogSettings DPGOpenDlgSettings();

// The closing message of a repair.
std::string RepairMessage(const std::string& input_path, const TRepairResult& result);

class TMain : public ui::TForm {
 public:
  explicit TMain(ui::TApplication& application);

  void FormCreate() override;
  void Timer1Timer();

  ui::TOpenDialog DPGOpenDlg;
  ui::TTimer Timer1;

 private:
  void SetTitleText(const std::string& text);
};

extern TMain* Main;

}  // namespace dpg::selvik
