// The converter window's parts in Qt Widgets: the queue with its buttons,
// the settings as a form, the preview and the run's buttons.  Every control
// is named (objectName) so that tests and tools can find it: "queue", "add",
// "remove", "up", "down", "convert", "cancel", "summary", "position",
// "picture", "picture2x", "thumbnail", "preview-text", and each setting's
// control by its key ("--fps"), its browse button by the key and "/browse".
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

#include "ui_converter.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QScrollArea;
class QSlider;
class QTreeWidget;

namespace dpg::ui {

class TPictureView;

class TQtConverterView : public QWidget, public TConverterView {
 public:
  TQtConverterView(QWidget* parent, TConverterEvents events);

  void SetSettings(const std::vector<TSettingDesign>& designs, const TSettingValues& values) override;
  void SetSettingValue(const std::string& key, const std::string& value) override;
  void SetAddFilter(const std::string& filter) override { add_filter_ = filter; }
  void SetRows(const std::vector<TQueueRow>& rows) override;
  void UpdateRow(int index, const TQueueRow& row) override;
  void SelectRow(int index) override;
  void SetPreview(const TPreview& preview) override;
  void EnableControls(const TConverterControls& controls) override;
  void SetSummary(const std::string& text) override;
  bool AskYesNo(const std::string& question) override;
  void ShowInFolder(const std::string& path) override;
  TSettingValues LoadSettings() override;
  void SaveSettings(const TSettingValues& values) override;

  // Reports the edit fields whose text changed since it was last reported
  // (the form hears of a field when it is left; Convert and closing the
  // window must not lose what is still being typed).
  void CommitEdits();
  // Whether the window may close, as the form decides.
  bool CloseRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct TSettingControl {
    TSettingDesign design;
    QComboBox* combo = nullptr;  // one of these three, by the design's kind
    QLineEdit* edit = nullptr;
    QCheckBox* check = nullptr;
    QToolButton* browse = nullptr;  // skFile, skFolder
    std::string reported;           // the value the form knows
  };

  QWidget* MakeQueue();
  QWidget* MakeSettings();
  QWidget* MakePreview();
  QWidget* MakeRunButtons();
  QWidget* MakeSettingField(TSettingControl& control);
  QPushButton* MakeButton(const QString& text, const char* name, void (TQtConverterView::*action)());

  void AddFiles();
  void RemoveRows();
  void MoveUp();
  void MoveDown();
  void Convert();
  void CancelRun();
  void SelectionChanged();
  void Browse(TSettingControl& control);
  void ReportSetting(TSettingControl& control, const std::string& value);
  void ShowSettingValue(TSettingControl& control, const std::string& value);
  void ReportPosition();
  void FillRow(int index, const TQueueRow& row);
  int CurrentRow() const;
  void UpdateTabOrder();
  void FitWindow();

  TConverterEvents events_;
  std::string add_filter_;
  QString last_folder_;
  TConverterControls controls_;  // what the form lets take input
  bool updating_ = false;  // changes made through the interface are not reported back
  int selected_ = -1;      // the row the form knows as selected

  QTreeWidget* queue_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* up_ = nullptr;
  QPushButton* down_ = nullptr;
  QGroupBox* settings_box_ = nullptr;
  QScrollArea* settings_scroll_ = nullptr;
  QFormLayout* settings_form_ = nullptr;
  std::vector<TSettingControl> settings_;
  TPictureView* picture_ = nullptr;
  TPictureView* picture_2x_ = nullptr;
  TPictureView* thumbnail_ = nullptr;
  QLabel* preview_text_ = nullptr;
  QSlider* position_ = nullptr;
  QTimer position_timer_;
  QLabel* summary_ = nullptr;
  QPushButton* convert_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace dpg::ui
