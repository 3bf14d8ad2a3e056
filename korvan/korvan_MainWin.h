// The splitter's main form: a caption bar that shows the step in progress,
// and the one-shot run that splits a DPG file into its audio and video
// blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui.h"

namespace dpg {

struct TFileIdentity;  // file_stream.h

using TStatusProc = std::function<void(const std::string&)>;
using TProgressProc = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Copies Length bytes from position Offset of SourcePath into TargetPath,
// showing StepName + " ReadData." while the source is opened and checked,
// and StepName + " WriteData." while the target is written.  Offsets are
// unsigned 32-bit positions.  The target is replaced only once all bytes are
// in; on failure an existing target keeps its contents.  Progress, when
// given, is told how many of the Length bytes are copied as they go.
// Input, when given, is the identity of the file whose header was read: a
// SourcePath that now names another file fails with EFOpenError.
void ExtractBlock(const TStatusProc& SetTitleText, const std::string& StepName,
                  const std::string& SourcePath, const std::string& TargetPath,
                  std::int32_t Offset, std::int32_t Length,
                  const TProgressProc& Progress = nullptr, const TFileIdentity* Input = nullptr);

namespace korvan {

inline constexpr const char* kTitle = "tesmal.exe for DPG0/1/2";

ui::TFormDesign MainDesign();
ui::TOpenDialogSettings DPGOpenDlgSettings();

class TMain : public ui::TForm {
 public:
  explicit TMain(ui::TApplication& application);

  void FormCreate() override;
  void Timer1Timer();

  ui::TOpenDialog DPGOpenDlg;
  ui::TTimer Timer1;
};

extern TMain* Main;

}  // namespace korvan
}  // namespace dpg
