/*
 * Runs one split when the form's timer fires: pick a file, read its header, then copy the audio
 * and movie blocks out beside it. Timer1Timer() drives this and passes the identity of the file
 * whose header it read to both ExtractBlock() calls. Errors in a block travel as exceptions, so a
 * failed audio step means the movie step is not started.
 */
#include "korvan_MainWin.h"

#include "_dpg_const.h"
#include "errors.h"
#include "file_copy.h"
#include "file_stream.h"
#include "paths.h"

namespace dpg {

void ExtractBlock(const TStatusProc& SetTitleText, const std::string& StepName,
                  const std::string& SourcePath, const std::string& TargetPath,
                  std::int32_t Offset, std::int32_t Length, const TProgressProc& Progress,
                  const TFileIdentity* Input) {
  // Must come before the cast to unsigned below, where -1 would turn into 18446744073709551615.
  if (Length < 0)
    throw ERangeError("the " + StepName + " block of \"" + AbsolutePath(SourcePath) +
                      "\" has a negative length (" + std::to_string(Length) + ")");
  const std::uint64_t position = BlockStart(Offset);
  const auto length = static_cast<std::uint64_t>(Length);

  SetTitleText(StepName + " ReadData.");
  TFileStream source(SourcePath, fmOpenRead | fmShareDenyWrite);
  // The header and the blocks are read through separate opens of the name;
  // should it name another file now, its blocks must not join that header.
  if (Input != nullptr && source.Identity() != *Input)
    throw EFOpenError(SourcePath, TFileErrc::NotTheSameFile);
  // Checked before the target is opened, so a truncated source leaves an old output alone. With
  // position 100 and length 50, a size of 149 fails and 150 passes. An empty block skips the test
  // and yields an empty file whatever its offset.
  if (length > 0 && static_cast<std::uint64_t>(source.Size()) < position + length)
    throw EReadError(SourcePath, TFileErrc::EndOfFile);

  SetTitleText(StepName + " WriteData.");
  TReplacingFile target(TargetPath, source);
  TCopyProgress copy_progress;
  // An empty Progress is not wrapped, since calling an empty std::function throws.
  if (Progress) copy_progress = [&](std::uint64_t copied) { Progress(copied, length); };
  CopyFileBytes(source, position, target, length, copy_progress);
  target.Commit();
}

namespace korvan {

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
  return {"変換するDPGファイルを指定して下さい。",
          "nDs-mPeG VideoFile (*.dpg)|*.dpg", "dpg"};
}

TMain::TMain(ui::TApplication& application)
    : TForm(application, MainDesign()),
      DPGOpenDlg(*this, DPGOpenDlgSettings()),
      Timer1(*this, 1, true, [this] { Timer1Timer(); }) {}

void TMain::FormCreate() {
  Timer1.SetEnabled(true);
  SetClientHeight(0);
  SetTitleText(kTitle);
}

void TMain::Timer1Timer() {
  // Stopped before the dialog opens, so that a later tick cannot start a second run while this one
  // is busy.
  Timer1.SetEnabled(false);

  const std::string path = ui::FileToWorkOn(Application(), DPGOpenDlg);
  if (path.empty()) {
    Application().Terminate();
    return;
  }

  TDPGHeader header{};
  std::int32_t file_size = 0;
  TFileIdentity input;
  if (ReadDPGHeader(header, path, file_size, &input) == 0) {
    Application().ExitCode = 1;
    Application().ShowMessage("対応していないバージョンです。");
    Application().Terminate();
    return;
  }

  const TStatusProc status = [this](const std::string& text) { SetTitleText(text); };
  // Totals are per block, so the count starts again from zero for the movie.
  const TProgressProc progress = [this](std::uint64_t done, std::uint64_t total) {
    Application().ShowProgress(done, total);
  };
  // A nonzero channel count selects .wav: clip.dpg with 2 gives clip.wav, with 0 clip.mp2. This
  // output is already committed if the movie step then throws.
  ExtractBlock(status, "Audio", path,
               ChangeFileExt(path, header.SoundChannels != 0 ? ".wav" : ".mp2"),
               header.AudioDataStart, header.AudioDataSize, progress, &input);
  ExtractBlock(status, "Movie", path, ChangeFileExt(path, ".m1v"), header.MovieDataStart,
               header.MovieDataSize, progress, &input);
  Application().Terminate();
}

}  // namespace korvan
}  // namespace dpg
