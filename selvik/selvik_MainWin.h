// selvik's main form: asks for a video or a DPG file, converts the video or
// repairs the DPG file while a caption bar shows the step in progress (and
// the percentage of an encoding), and ends with a message that names the
// file written and its size.
#pragma once

#include <string>

#include "convert.h"
#include "repair.h"
#include "ui.h"

namespace dpg::selvik {

inline constexpr const char* kTitle = "selvik for DPG0-4";

ui::TFormDesign MainDesign();
ui::TOpenDialogSettings DPGOpenDlgSettings();

// The closing message of a repair.
std::string RepairMessage(const std::string& input_path, const TRepairResult& result);
// The closing message of a conversion.
std::string ConvertMessage(const TConvertResult& result);

class TMain : public ui::TForm {
 public:
  explicit TMain(ui::TApplication& application);

  void FormCreate() override;
  void Timer1Timer();

  ui::TOpenDialog DPGOpenDlg;
  ui::TTimer Timer1;

 private:
  void Repair(const std::string& path);
  void Convert(const std::string& path);
};

extern TMain* Main;

}  // namespace dpg::selvik
