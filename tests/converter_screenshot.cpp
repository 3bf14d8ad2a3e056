// Fills the converter window's Qt view as a run shows it (a waiting, a
// running and a failed row, the settings, a preview of a test pattern) and
// saves a picture of the window; fails when a text does not fit its
// control.  Run it with QT_SCALE_FACTOR set to see the window at other
// scales:
//   QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1.5 converter_screenshot out.png
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QSlider>
#include <QTimer>
#include <cmath>
#include <cstdio>

#include "ui_qt.h"

namespace {

using dpg::ui::TSettingKind;

std::vector<dpg::ui::TSettingDesign> Designs() {
  return {
      {"--dpg", "&Version:", TSettingKind::skChoice,
       {{"", "DPG4 (thumbnail)"}, {"0", "DPG0"}, {"1", "DPG1"}, {"2", "DPG2 (GOP list)"},
        {"3", "DPG3"}},
       "", ""},
      {"--fps", "&Frame rate:", TSettingKind::skText, {}, "the source's, at most 24", ""},
      {"--video-kbps", "&Video rate (kbit/s):", TSettingKind::skText, {}, "automatic", ""},
      {"--size", "Target si&ze (MB):", TSettingKind::skText, {}, "none", ""},
      {"--quality", "&Quality:", TSettingKind::skChoice,
       {{"", "Normal"}, {"high", "High (slower)"}}, "", ""},
      {"--aspect", "&Aspect:", TSettingKind::skChoice,
       {{"", "Fit (black bars)"}, {"stretch", "Stretch"}, {"crop", "Crop"}}, "", ""},
      {"--audio-rate", "Audio &rate:", TSettingKind::skChoice,
       {{"", "32000 Hz"}, {"44100", "44100 Hz"}, {"48000", "48000 Hz"}}, "", ""},
      {"--audio-kbps", "Audio &bitrate (kbit/s):", TSettingKind::skText, {}, "128", ""},
      {"--mono", "&Mono", TSettingKind::skFlag, {}, "", ""},
      {"--audio-track", "Audio &track:", TSettingKind::skText, {}, "the first", ""},
      {"--subtitles", "&Subtitles:", TSettingKind::skChoice,
       {{"", "Automatic"}, {"none", "None"}}, "", ""},
      {"--loudness", "&Loudness:", TSettingKind::skChoice,
       {{"", "As recorded"}, {"normal", "Even (EBU R128)"}}, "", ""},
      {"--two-pass", "T&wo passes", TSettingKind::skFlag, {}, "", ""},
      {"--thumbnail", "T&humbnail:", TSettingKind::skFile, {}, "automatic",
       "Images|*.png;*.ppm"},
      {"--output-folder", "Output fol&der:", TSettingKind::skFolder, {}, "beside each video", ""},
      {"--jobs", "&Jobs at a time:", TSettingKind::skText, {}, "2", ""},
  };
}

// Colour bars over a grey ramp, letterboxed as a 16:9 video is on the
// 256x192 screen, with a one-pixel grid that shows any blur.
dpg::ui::TPreviewPicture TestPattern(bool thumbnail) {
  dpg::ui::TPreviewPicture picture{256, 192, std::vector<std::uint8_t>(256 * 192 * 3)};
  static const std::uint8_t kBars[7][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192},
                                           {0, 192, 0},     {192, 0, 192}, {192, 0, 0},
                                           {0, 0, 192}};
  for (int y = 24; y < 168; ++y)
    for (int x = 0; x < 256; ++x) {
      std::uint8_t* pixel = &picture.rgb[(y * 256 + x) * 3];
      if (x % 32 == 0 || y % 32 == 0) {
        pixel[0] = pixel[1] = pixel[2] = 255;
      } else if (y < 120) {
        const int bar = thumbnail ? 6 - x * 7 / 256 : x * 7 / 256;
        std::copy(kBars[bar], kBars[bar] + 3, pixel);
      } else {
        pixel[0] = pixel[1] = pixel[2] = static_cast<std::uint8_t>(x);
      }
    }
  return picture;
}

void Fill(dpg::ui::TConverterView& view) {
  view.SetSettings(Designs(), {{"--dpg", ""}, {"--fps", "24"}, {"--aspect", ""}, {"--mono", ""},
                               {"--two-pass", "1"}});
  using dpg::ui::TRowState;
  view.SetRows({
      {"/home/user/Videos/夏の旅行 2024.mp4", "夏の旅行 2024.mp4",
       "12:04  1920x1080  29.97 fps  812 MB", TRowState::rsWaiting, 0, "Waiting"},
      {"/home/user/Videos/birthday.mkv", "birthday.mkv", "1:23  1280x720  25 fps  96.4 MB",
       TRowState::rsRunning, 0.42, "42%  3.1x  0:12 left"},
      {"/home/user/Videos/old.dpg", "old.dpg", "0:58  256x192  20 fps  4.1 MB",
       TRowState::rsFailed, 0, "対応していないバージョンです。"},
  });
  view.SelectRow(1);
  view.SetPreview({TestPattern(false), TestPattern(true), "0:42 of 1:23"});
  view.SetSummary("1 converted, 1 failed.");
  dpg::ui::TConverterControls running;  // a run: only Cancel takes input
  running.cancel = true;
  view.EnableControls(running);
}

// The controls whose text is cut: narrower than their text needs.
QStringList ClippedTexts(QWidget& window) {
  QStringList clipped;
  auto check = [&](QWidget* widget, const QString& text, int needed) {
    const int shown = widget->visibleRegion().boundingRect().width();
    if (widget->isVisible() && !text.isEmpty() && std::min(widget->width(), shown) < needed)
      clipped << QString("%1 \"%2\": %3 < %4")
                     .arg(widget->metaObject()->className(), text)
                     .arg(std::min(widget->width(), shown))
                     .arg(needed);
  };
  // What the window shows of a control, which a scroll area or a parent may cut.
  for (QLabel* label : window.findChildren<QLabel*>())
    if (!label->wordWrap()) check(label, label->text(), label->minimumSizeHint().width());
  for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
    check(button, button->text(), button->minimumSizeHint().width());
  for (QComboBox* combo : window.findChildren<QComboBox*>())
    check(combo, combo->currentText(), combo->sizeHint().width());
  return clipped;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: converter_screenshot OUT.png\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  dpg::ui::TQtWidgetSet widget_set(argc, argv);
  dpg::ui::TFormDesign design;
  design.Caption = "selvik";
  design.ClientWidth = 900;
  design.ClientHeight = 600;
  widget_set.CreateMainWindow(design);
  dpg::ui::TConverterView* view = widget_set.CreateConverterView({});
  Fill(*view);
  QWidget& window = *widget_set.MainWindow();
  // The slider where the preview's text says the picture is.
  window.findChild<QSlider*>("position")->setValue(506);
  // As large as it asks to be (the offscreen screen is smaller than a desktop's).
  window.resize(window.sizeHint());
  window.show();
  QTimer::singleShot(100, [] { QApplication::quit(); });  // layouts and painting settle
  QApplication::exec();

  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(QFileInfo(out).absolutePath());
  const QPixmap picture = window.grab();
  if (!picture.save(out)) {
    std::fprintf(stderr, "Cannot write file \"%s\".\n", argv[1]);
    return 1;
  }
  std::printf("%s: %dx%d at %.2gx\n", argv[1], picture.width(), picture.height(),
              picture.devicePixelRatio());
  const QStringList clipped = ClippedTexts(window);
  for (const QString& text : clipped) std::fprintf(stderr, "cut: %s\n", qPrintable(text));
  return clipped.isEmpty() ? 0 : 1;
}
