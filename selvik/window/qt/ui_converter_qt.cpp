/*
 * Builds the converter window's view from Qt widgets and passes the user's actions to the
 * callbacks in TConverterEvents. Rows, settings, preview and enabled state come in through the
 * public methods, and the view keeps enough to tell the user's changes from those made through
 * them: updating_ and selected_ for the queue, and the last reported value for each setting. Text
 * is reported when a field is finished, and CommitEdits gathers the rest before a conversion or a
 * close. Settings are stored with QSettings, and a file's folder is shown over D-Bus.
 */
#include "ui_converter_qt.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QToolButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cmath>

#include "errors.h"
#include "qt_text.h"
#include "screen_size.h"

namespace dpg::ui {
namespace {

// Slider and progress bar share this scale, so a slider value of 250 is the position 0.25.
constexpr int kPositionSteps = 1000;
constexpr int kFieldCharacters = 24;
constexpr int kPositionDelayMs = 250;  // keyboard steps on the slider settle first
// Holds a running row's fraction in the state column. FillRow sets or clears it, and
// TProgressDelegate draws a bar where it is valid.
constexpr int kProgressRole = Qt::UserRole + 1;
// The order must match the header labels given in MakeQueue.
enum TColumn { kNameColumn, kDetailsColumn, kStateColumn };

// A label's text without its mnemonic marks and trailing colon.
QString PlainLabel(const std::string& label) {
  QString text = ToQt(label);
  // A doubled mark stands for a real ampersand, so it is parked as character 1 while the single
  // marks are removed. "Cut && &join:" becomes "Cut & join".
  text.replace("&&", QChar(0x1));
  text.remove('&');
  text.replace(QChar(0x1), '&');
  if (text.endsWith(':')) text.chop(1);
  return text.trimmed();
}

QImage ToImage(const std::optional<TPreviewPicture>& picture) {
  if (!picture || picture->width <= 0 || picture->height <= 0) return {};
  const auto row_bytes = static_cast<std::size_t>(picture->width) * 3;
  // The buffer must hold every row before QImage may read it: a 256x192 picture needs 768 bytes a
  // row and 147456 in all. A missing, empty or short picture gives a null image, which
  // TPictureView shows as its text.
  if (picture->rgb.size() < row_bytes * static_cast<std::size_t>(picture->height)) return {};
  // QImage only borrows the buffer it is given, so copy() makes an image that outlives the
  // preview. The row length is passed because the rows are packed, while QImage would otherwise
  // expect them aligned to 4 bytes.
  return QImage(picture->rgb.data(), picture->width, picture->height,
                static_cast<qsizetype>(row_bytes), QImage::Format_RGB888)
      .copy();
}

// The running row's state column: a progress bar with the status on it.
class TProgressDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const QVariant progress = index.data(kProgressRole);
    if (!progress.isValid()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    // The cell is drawn first with its text removed: the selection's background stays, and the
    // status isn't painted a second time beneath the bar.
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    cell.text.clear();
    QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, option.widget);

    QStyleOptionProgressBar bar;
    // Calls the base class's assignment, which takes over the palette, font metrics and direction
    // and leaves the bar's own option type alone.
    bar.QStyleOption::operator=(option);
    bar.rect = option.rect.adjusted(1, 1, -1, -1);
    // Of the cell's states just the enabled one is kept. The horizontal flag is set by hand,
    // because styles read the bar's direction from it.
    bar.state = (option.state & QStyle::State_Enabled) | QStyle::State_Horizontal;
    bar.minimum = 0;
    bar.maximum = kPositionSteps;
    // Clamped before scaling, so a fraction slightly outside 0 to 1 can't overrun the bar. 0.4567
    // becomes step 457.
    bar.progress = static_cast<int>(std::lround(std::clamp(progress.toDouble(), 0.0, 1.0) *
                                                kPositionSteps));
    bar.text = index.data(Qt::DisplayRole).toString();
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
  }
};

// A scroll area that asks for the room to show all it holds, and scrolls
// when the window has less: the settings' form, as wide as its labels and
// fields need, and the preview's pictures, which may scroll both ways on a
// small screen.
class TFittingScrollArea : public QScrollArea {
 public:
  // kHeightOnly is for contents that must keep their full width and scroll up and down; kBoth lets
  // the area shrink in both directions.
  enum TShrink { kHeightOnly, kBoth };
  TFittingScrollArea(TShrink shrink, QWidget* parent) : QScrollArea(parent), shrink_(shrink) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);  // Tab goes to what it holds
    setWidgetResizable(true);
    // The horizontal bar can be left out because minimumSizeHint never lets this kind get narrower
    // than its contents.
    if (shrink == kHeightOnly) setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  // What it holds shows on the group's own background.
  void SetContents(QWidget* contents) {
    // setWidget turns the contents' background filling on, so it has to come before the line that
    // turns it off.
    setWidget(contents);
    contents->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
  }
  QSize sizeHint() const override {
    if (widget() == nullptr) return QScrollArea::sizeHint();
    // The vertical bar's width is counted even while the bar is hidden, so its appearance takes no
    // room from the fields.
    return widget()->sizeHint() + QSize(ScrollBarWidth(), 0);
  }
  QSize minimumSizeHint() const override {
    if (widget() == nullptr || shrink_ == kBoth) return QScrollArea::minimumSizeHint();
    return {widget()->minimumSizeHint().width() + ScrollBarWidth(),
            QScrollArea::minimumSizeHint().height()};
  }

 private:
  int ScrollBarWidth() const {
    return shrink_ == kHeightOnly ? verticalScrollBar()->sizeHint().width() : 0;
  }
  TShrink shrink_;
};

}  // namespace

// A picture at a whole multiple of the screen's size: each pixel a square
// of pixels where the ratio to the display's pixels is whole, smoothed
// where it is not.
class TPictureView : public QWidget {
 public:
  TPictureView(int scale, QString empty_text, QWidget* parent)
      : QWidget(parent), empty_text_(std::move(empty_text)) {
    // The size is fixed, so the layouts can't stretch the picture out of its whole multiple.
    setFixedSize(kScreenWidth * scale, kScreenHeight * scale);
  }
  void SetImage(QImage image) {
    image_ = std::move(image);
    update();
  }
  const QImage& Image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (image_.isNull()) {
      painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
      painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, empty_text_);
      return;
    }
    // Counts display pixels for each picture pixel. A picture 256 wide in a view 512 wide gives 2
    // on a plain display and is drawn sharp; at a display scale of 1.25 it gives 2.5 and is
    // smoothed. The null test above keeps the divisor from being 0.
    const double ratio = width() * devicePixelRatioF() / image_.width();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, ratio != std::floor(ratio));
    painter.drawImage(rect(), image_);
  }

 private:
  QString empty_text_;
  QImage image_;
};

TQtConverterView::TQtConverterView(QWidget* parent, TConverterEvents events)
    : QWidget(parent), events_(std::move(events)) {
  setAcceptDrops(true);
  auto* layout = new QGridLayout(this);
  layout->addWidget(MakeQueue(), 0, 0);
  layout->addWidget(MakePreview(), 1, 0);
  // Spans both rows on the left, so the settings stand beside the queue and the preview.
  layout->addWidget(MakeSettings(), 0, 1, 2, 1);
  layout->addWidget(MakeRunButtons(), 2, 0, 1, 2);
  layout->setRowStretch(0, 1);
  layout->setColumnStretch(0, 1);

  position_timer_.setSingleShot(true);
  position_timer_.setInterval(kPositionDelayMs);
  connect(&position_timer_, &QTimer::timeout, this, [this] { ReportPosition(); });
  // Needs the widgets the Make methods created, so it comes last. It brings the buttons in line
  // with the initial controls_ before the form sends its own.
  EnableControls(controls_);
}

QPushButton* TQtConverterView::MakeButton(const QString& text, const char* name,
                                          void (TQtConverterView::*action)()) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(name);
  // Enter on a button that has the focus presses it, as on a dialog.
  button->setAutoDefault(true);
  connect(button, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
  return button;
}

QWidget* TQtConverterView::MakeQueue() {
  auto* box = new QWidget(this);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);

  queue_ = new QTreeWidget(box);
  queue_->setObjectName("queue");
  queue_->setHeaderLabels({tr("Name"), tr("Details"), tr("State")});
  queue_->setRootIsDecorated(false);
  queue_->setUniformRowHeights(true);
  queue_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The view doesn't own its delegate, so the queue is made its parent and deletes it.
  queue_->setItemDelegateForColumn(kStateColumn, new TProgressDelegate(queue_));
  queue_->header()->setStretchLastSection(true);
  // Keeps room for about six lines of text when the window is small.
  queue_->setMinimumHeight(queue_->fontMetrics().height() * 6);
  // A click sets the current row before it selects it: the selection decides.
  connect(queue_, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
  connect(queue_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (events_.RowActivated) events_.RowActivated(queue_->indexOfTopLevelItem(item));
  });
  queue_->installEventFilter(this);  // Delete removes the selected rows

  auto* label = new QLabel(tr("&Queue:"), box);
  label->setBuddy(queue_);
  layout->addWidget(label);
  layout->addWidget(queue_, 1);

  auto* buttons = new QHBoxLayout;
  add_ = MakeButton(tr("&Add..."), "add", &TQtConverterView::AddFiles);
  remove_ = MakeButton(tr("&Remove"), "remove", &TQtConverterView::RemoveRows);
  up_ = MakeButton(tr("Move &up"), "up", &TQtConverterView::MoveUp);
  down_ = MakeButton(tr("Move &down"), "down", &TQtConverterView::MoveDown);
  for (QPushButton* button : {add_, remove_, up_, down_}) buttons->addWidget(button);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  return box;
}

QWidget* TQtConverterView::MakeSettings() {
  settings_box_ = new QGroupBox(tr("Settings"), this);
  auto* layout = new QVBoxLayout(settings_box_);
  auto* scroll = new TFittingScrollArea(TFittingScrollArea::kHeightOnly, settings_box_);
  settings_scroll_ = scroll;
  // The form starts empty; SetSettings fills it and may do so again later.
  auto* form = new QWidget(scroll);
  settings_form_ = new QFormLayout(form);
  settings_form_->setContentsMargins(0, 0, 0, 0);
  settings_form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  scroll->SetContents(form);
  layout->addWidget(settings_scroll_);
  return settings_box_;
}

QWidget* TQtConverterView::MakePreview() {
  auto* box = new QGroupBox(tr("Preview"), this);
  auto* layout = new QGridLayout(box);
  auto* pictures_scroll = new TFittingScrollArea(TFittingScrollArea::kBoth, box);
  auto* pictures = new QWidget(pictures_scroll);
  auto* grid = new QGridLayout(pictures);
  grid->setContentsMargins(0, 0, 0, 0);
  picture_2x_ = new TPictureView(2, tr("No picture"), pictures);
  picture_2x_->setObjectName("picture2x");
  picture_2x_->setAccessibleName(tr("The picture at twice its size"));
  picture_ = new TPictureView(1, QString(), pictures);
  picture_->setObjectName("picture");
  picture_->setAccessibleName(tr("The picture as the screen shows it"));
  thumbnail_ = new TPictureView(1, tr("No thumbnail"), pictures);
  thumbnail_->setObjectName("thumbnail");
  thumbnail_->setAccessibleName(tr("The thumbnail"));
  thumbnail_->setToolTip(tr("The thumbnail (DPG4)"));
  grid->addWidget(new QLabel(tr("Twice the size:"), pictures), 0, 0);
  grid->addWidget(new QLabel(tr("On the screen:"), pictures), 0, 1);
  // Takes three rows, so the small picture, the thumbnail's label and the thumbnail fit beside it.
  grid->addWidget(picture_2x_, 1, 0, 3, 1, Qt::AlignTop);
  grid->addWidget(picture_, 1, 1);
  grid->addWidget(new QLabel(tr("Thumbnail:"), pictures), 2, 1, Qt::AlignBottom);
  grid->addWidget(thumbnail_, 3, 1);
  grid->setColumnStretch(2, 1);
  pictures_scroll->SetContents(pictures);
  layout->addWidget(pictures_scroll, 0, 0, 1, 2);

  preview_text_ = new QLabel(box);
  preview_text_->setObjectName("preview-text");
  preview_text_->setWordWrap(true);
  layout->addWidget(preview_text_, 1, 0, 1, 2);

  auto* position_row = new QHBoxLayout;
  position_ = new QSlider(Qt::Horizontal, box);
  position_->setObjectName("position");
  position_->setRange(0, kPositionSteps);
  // A page step is 50 of the 1000, or 5 % of the video.
  position_->setPageStep(kPositionSteps / 20);
  auto* label = new QLabel(tr("Previe&w at:"), box);
  label->setBuddy(position_);
  position_row->addWidget(label);
  position_row->addWidget(position_, 1);
  layout->addLayout(position_row, 2, 0, 1, 2);
  // A drag reports where it ends; keys and clicks on the groove once they settle.
  connect(position_, &QSlider::sliderReleased, this, [this] { ReportPosition(); });
  // While the handle is held down nothing is timed, since its release reports. Other changes start
  // the timer anew, so a run of key presses gives one report after the last.
  connect(position_, &QSlider::valueChanged, this, [this] {
    if (!position_->isSliderDown()) position_timer_.start();
  });
  return box;
}

QWidget* TQtConverterView::MakeRunButtons() {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  summary_ = new QLabel(row);
  summary_->setObjectName("summary");
  summary_->setWordWrap(true);
  layout->addWidget(summary_, 1);
  convert_ = MakeButton(tr("&Convert"), "convert", &TQtConverterView::Convert);
  convert_->setDefault(true);
  cancel_ = MakeButton(tr("&Cancel"), "cancel", &TQtConverterView::CancelRun);
  layout->addWidget(convert_);
  layout->addWidget(cancel_);
  return row;
}

// Rebuilds the form from designs and shows each value in it. The order matters: the old fields go
// first, the new ones are made and filled, and then the tab order and the window's size are worked
// out from them.
void TQtConverterView::SetSettings(const std::vector<TSettingDesign>& designs,
                                   const TSettingValues& values) {
  while (settings_form_->rowCount() > 0) settings_form_->removeRow(0);
  // removeRow deleted the old widgets, so the controls that point to them must go as well.
  settings_.clear();
  for (const TSettingDesign& design : designs) {
    TSettingControl& control = settings_.emplace_back();
    control.design = design;
    QWidget* field = MakeSettingField(control);
    // Room for a path or a hint, in characters of the window's font.
    if (design.kind != TSettingKind::skFlag)
      field->setMinimumWidth(field->fontMetrics().averageCharWidth() * kFieldCharacters);
    // A check box carries its own text, so its row has an empty label.
    if (design.kind == TSettingKind::skFlag) {
      settings_form_->addRow(QString(), field);
    } else {
      auto* label = new QLabel(ToQt(design.label));
      // The label's shortcut leads to the control that takes input. For a file or folder that is
      // the edit field, not the widget that holds it together with the button.
      label->setBuddy(control.combo != nullptr ? static_cast<QWidget*>(control.combo)
                                               : control.edit);
      settings_form_->addRow(label, field);
    }
    const auto value = values.find(design.key);
    // A key that values lacks is shown as empty, which for a check box means unchecked.
    ShowSettingValue(control, value != values.end() ? value->second : std::string());
  }
  // A scroll area does not pass its contents' new size on: the layouts up to
  // the window learn it here, before the window is sized to them.
  for (QWidget* widget = settings_scroll_; widget != nullptr && !widget->isWindow();
       widget = widget->parentWidget())
    widget->updateGeometry();
  // Both calls read the finished form, so they must follow the loops above.
  UpdateTabOrder();
  FitWindow();
}

QWidget* TQtConverterView::MakeSettingField(TSettingControl& control) {
  // The control must be the last one in settings_, as SetSettings has just appended it. The
  // handlers below keep this index and look the control up when a signal comes, so they don't
  // depend on its address staying the same while further controls are appended.
  const std::size_t index = settings_.size() - 1;
  const TSettingDesign& design = control.design;
  const QString name = ToQt(design.key);
  switch (design.kind) {
    case TSettingKind::skChoice:
      control.combo = new QComboBox;
      control.combo->setObjectName(name);
      for (const TSettingChoice& choice : design.choices)
        control.combo->addItem(ToQt(choice.text), ToQt(choice.value));
      // activated is sent for the user's choice and not for setCurrentIndex, so a value shown by
      // ShowSettingValue isn't reported back.
      connect(control.combo, &QComboBox::activated, this, [this, index] {
        TSettingControl& changed = settings_[index];
        ReportSetting(changed, FromQt(changed.combo->currentData().toString()));
      });
      return control.combo;
    case TSettingKind::skFlag: {
      QString text = ToQt(design.label);
      if (text.endsWith(':')) text.chop(1);
      control.check = new QCheckBox(text);
      control.check->setObjectName(name);
      // clicked, unlike toggled, isn't sent by setChecked. A flag is "1" when checked and an empty
      // string when not.
      connect(control.check, &QCheckBox::clicked, this, [this, index](bool checked) {
        ReportSetting(settings_[index], checked ? "1" : "");
      });
      return control.check;
    }
    case TSettingKind::skText:
    case TSettingKind::skFile:
    case TSettingKind::skFolder:
      break;
  }
  control.edit = new QLineEdit;
  control.edit->setObjectName(name);
  control.edit->setPlaceholderText(ToQt(design.hint));
  // Sent on Enter and when the focus leaves, even if the text is the same; ReportSetting drops the
  // repeats.
  connect(control.edit, &QLineEdit::editingFinished, this, [this, index] {
    TSettingControl& changed = settings_[index];
    ReportSetting(changed, FromQt(changed.edit->text()));
  });
  if (design.kind == TSettingKind::skText) return control.edit;

  // A file or folder setting gets a button beside its edit field. The layout makes the holding
  // widget the parent of both.
  auto* field = new QWidget;
  auto* layout = new QHBoxLayout(field);
  layout->setContentsMargins(0, 0, 0, 0);
  control.browse = new QToolButton;
  control.browse->setText(tr("..."));
  control.browse->setObjectName(name + "/browse");
  control.browse->setAccessibleName(
      (design.kind == TSettingKind::skFile ? tr("Choose a file: %1") : tr("Choose a folder: %1"))
          .arg(PlainLabel(design.label)));
  control.browse->setToolTip(control.browse->accessibleName());
  connect(control.browse, &QToolButton::clicked, this, [this, index] { Browse(settings_[index]); });
  layout->addWidget(control.edit, 1);
  layout->addWidget(control.browse);
  return field;
}

void TQtConverterView::ShowSettingValue(TSettingControl& control, const std::string& value) {
  // A value from outside counts as already reported, so showing it doesn't send it back as a
  // change.
  control.reported = value;
  if (control.combo != nullptr) {
    int item = control.combo->findData(ToQt(value));
    if (item < 0) {  // a value from elsewhere that the list lacks: shown, not lost
      control.combo->addItem(ToQt(value), ToQt(value));
      item = control.combo->count() - 1;
    }
    control.combo->setCurrentIndex(item);
  } else if (control.check != nullptr) {
    // Any text at all means checked, "0" included.
    control.check->setChecked(!value.empty());
  } else {
    control.edit->setText(ToQt(value));
  }
}

void TQtConverterView::SetSettingValue(const std::string& key, const std::string& value) {
  for (TSettingControl& control : settings_)
    if (control.design.key == key) ShowSettingValue(control, value);
}

void TQtConverterView::ReportSetting(TSettingControl& control, const std::string& value) {
  if (value == control.reported) return;
  // Noted before the callback, so that a second report of the same value made during the callback
  // ends at the test above.
  control.reported = value;
  if (events_.SettingChanged) events_.SettingChanged(control.design.key, value);
}

void TQtConverterView::CommitEdits() {
  // Only edit fields can hold something unreported, since lists and check boxes report at once.
  for (TSettingControl& control : settings_)
    if (control.edit != nullptr) ReportSetting(control, FromQt(control.edit->text()));
}

void TQtConverterView::Browse(TSettingControl& control) {
  const bool folder = control.design.kind == TSettingKind::skFolder;
  QFileDialog dialog(window(), PlainLabel(control.design.label));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  const QString current = control.edit->text();
  if (!current.isEmpty()) {
    const QFileInfo info(current);
    // Starts at what the field holds. An existing folder is opened itself for a folder setting;
    // otherwise the parent is, so "/films/a.srt" opens "/films".
    dialog.setDirectory(folder && info.isDir() ? current : info.absolutePath());
  }
  if (folder) {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
  } else {
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(NameFilters(control.design.filter));
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  control.edit->setText(dialog.selectedFiles().first());
  // setText doesn't send editingFinished, so the chosen path is reported here.
  ReportSetting(control, FromQt(control.edit->text()));
}

void TQtConverterView::SetRows(const std::vector<TQueueRow>& rows) {
  // clear and setCurrentItem send selection signals; updating_ keeps SelectionChanged from passing
  // them on as the user's doing.
  updating_ = true;
  // Read before clear, which takes the selection away with the rows.
  const int current = CurrentRow();
  queue_->clear();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The empty item goes in first, because FillRow finds its item by index.
    queue_->addTopLevelItem(new QTreeWidgetItem);
    FillRow(static_cast<int>(i), rows[i]);
  }
  // The row at the same place stays selected: the form keeps its selection by place too.
  if (current >= 0 && current < queue_->topLevelItemCount())
    queue_->setCurrentItem(queue_->topLevelItem(current));
  for (int column : {kNameColumn, kDetailsColumn}) queue_->resizeColumnToContents(column);
  // Recorded without calling RowSelected, even when the old place no longer exists and the row is
  // now -1.
  selected_ = CurrentRow();
  updating_ = false;
}

void TQtConverterView::UpdateRow(int index, const TQueueRow& row) {
  // An index outside the queue is ignored.
  if (index < 0 || index >= queue_->topLevelItemCount()) return;
  // Compared before FillRow overwrites the old text. Progress updates leave the details alone, so
  // they don't resize the column and undo a width the user has set.
  const bool new_details = queue_->topLevelItem(index)->text(kDetailsColumn) != ToQt(row.details);
  FillRow(index, row);
  // A file's details come after its row, once the file is read: the column
  // widens to show them whole.
  if (new_details) queue_->resizeColumnToContents(kDetailsColumn);
}

void TQtConverterView::FillRow(int index, const TQueueRow& row) {
  QTreeWidgetItem* item = queue_->topLevelItem(index);
  item->setText(kNameColumn, ToQt(row.name));
  item->setToolTip(kNameColumn, ToQt(row.path));
  item->setText(kDetailsColumn, ToQt(row.details));
  item->setToolTip(kDetailsColumn, ToQt(row.details));
  QString status = ToQt(row.status);
  if (row.state == TRowState::rsRunning) {
    // A running row without words of its own shows its percentage: 0.456 gives "46%".
    if (status.isEmpty()) status = QString("%1%").arg(std::lround(row.fraction * 100));
    item->setData(kStateColumn, kProgressRole, row.fraction);
  } else {
    // An invalid value takes the bar away, which matters for a row that was running until now.
    item->setData(kStateColumn, kProgressRole, QVariant());
  }
  item->setText(kStateColumn, status);
  item->setToolTip(kStateColumn, status);
  QIcon icon;
  if (row.state == TRowState::rsDone) icon = style()->standardIcon(QStyle::SP_DialogApplyButton);
  if (row.state == TRowState::rsFailed) icon = style()->standardIcon(QStyle::SP_MessageBoxCritical);
  // Set even when the icon is null, so one left by an earlier state disappears.
  item->setIcon(kStateColumn, icon);
}

// Selects a row for the form without reporting it back through RowSelected. An index outside the
// queue, such as -1, clears the selection.
void TQtConverterView::SelectRow(int index) {
  updating_ = true;
  if (index >= 0 && index < queue_->topLevelItemCount()) {
    queue_->setCurrentItem(queue_->topLevelItem(index));
    queue_->scrollToItem(queue_->currentItem());
  } else {
    queue_->setCurrentItem(nullptr);
    queue_->clearSelection();
  }
  selected_ = CurrentRow();
  updating_ = false;
}

// The row the preview and the move buttons are for: the current row when it
// is selected, else the first selected row.
int TQtConverterView::CurrentRow() const {
  QTreeWidgetItem* item = queue_->currentItem();
  if (item != nullptr && item->isSelected()) return queue_->indexOfTopLevelItem(item);
  const QList<QTreeWidgetItem*> selected = queue_->selectedItems();
  int first = -1;
  // Qt promises no order for the selected items, so the lowest index is searched for. With nothing
  // selected the result is -1.
  for (QTreeWidgetItem* each : selected) {
    const int row = queue_->indexOfTopLevelItem(each);
    if (first < 0 || row < first) first = row;
  }
  return first;
}

void TQtConverterView::SelectionChanged() {
  if (updating_) return;
  const int row = CurrentRow();
  // Adding rows to a selection often leaves the row that counts unchanged, and the preview needs
  // no new request then.
  if (row == selected_) return;
  selected_ = row;
  if (events_.RowSelected) events_.RowSelected(row);
}

void TQtConverterView::SetPreview(const TPreview& preview) {
  const QImage picture = ToImage(preview.picture);
  picture_->SetImage(picture);
  picture_2x_->SetImage(picture);
  thumbnail_->SetImage(ToImage(preview.thumbnail));
  preview_text_->setText(ToQt(preview.text));
}

void TQtConverterView::EnableControls(const TConverterControls& controls) {
  // Kept because the Delete key and dropped files bypass the buttons, so their handlers must test
  // the permission themselves.
  controls_ = controls;
  add_->setEnabled(controls.add);
  remove_->setEnabled(controls.remove);
  up_->setEnabled(controls.move_up);
  down_->setEnabled(controls.move_down);
  settings_box_->setEnabled(controls.settings);
  convert_->setEnabled(controls.convert);
  cancel_->setEnabled(controls.cancel);
}

void TQtConverterView::SetSummary(const std::string& text) { summary_->setText(ToQt(text)); }

void TQtConverterView::AddFiles() {
  QFileDialog dialog(window(), tr("Add videos"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilters(NameFilters(add_filter_));
  if (!last_folder_.isEmpty()) dialog.setDirectory(last_folder_);
  // A cancelled dialog returns before last_folder_ is changed, so the next one starts where the
  // last successful choice was made.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  last_folder_ = dialog.directory().absolutePath();
  std::vector<std::string> paths;
  for (const QString& path : dialog.selectedFiles()) paths.push_back(FromQt(path));
  if (events_.FilesAdded) events_.FilesAdded(paths);
}

void TQtConverterView::RemoveRows() {
  // The Delete key comes here through eventFilter even while the button is disabled.
  if (!controls_.remove) return;
  std::vector<int> rows;
  for (QTreeWidgetItem* item : queue_->selectedItems())
    rows.push_back(queue_->indexOfTopLevelItem(item));
  if (rows.empty()) return;
  // The form gets the rows in ascending order, whatever order they were selected in.
  std::sort(rows.begin(), rows.end());
  if (events_.RowsRemoved) events_.RowsRemoved(rows);
}

void TQtConverterView::MoveUp() {
  const int row = CurrentRow();
  // The first row can't go further up. The queue isn't changed here: the callback gets the old and
  // the new place.
  if (controls_.move_up && row > 0 && events_.RowMoved) events_.RowMoved(row, row - 1);
}

void TQtConverterView::MoveDown() {
  const int row = CurrentRow();
  // The last row can't go further down: in a queue of 3, row 2 fails the test because 3 is not
  // below 3.
  if (controls_.move_down && row >= 0 && row + 1 < queue_->topLevelItemCount() && events_.RowMoved)
    events_.RowMoved(row, row + 1);
}

void TQtConverterView::Convert() {
  if (!controls_.convert) return;
  // When Enter starts the conversion from an edit field, the text typed there may not have been
  // reported yet. It has to reach the form before the click does.
  CommitEdits();
  if (events_.ConvertClicked) events_.ConvertClicked();
}

void TQtConverterView::CancelRun() {
  if (controls_.cancel && events_.CancelClicked) events_.CancelClicked();
}

void TQtConverterView::ReportPosition() {
  // Stops a pending delay, so a drag that follows a key press isn't reported a second time. The
  // slider's 0 to 1000 goes out as 0 to 1.
  position_timer_.stop();
  if (events_.PreviewPositionChanged)
    events_.PreviewPositionChanged(static_cast<double>(position_->value()) / kPositionSteps);
}

bool TQtConverterView::CloseRequested() {
  // Typed text is handed over before the form is asked, so its answer can take the latest settings
  // into account. Without a callback the window may close.
  CommitEdits();
  return !events_.CloseRequested || events_.CloseRequested();
}

void TQtConverterView::keyPressEvent(QKeyEvent* event) {
  // Enter that no control took (the queue, an edit field, a list) starts
  // the conversion, as a dialog's default button does.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && event->modifiers() == Qt::NoModifier && convert_->isEnabled()) {
    Convert();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TQtConverterView::eventFilter(QObject* watched, QEvent* event) {
  // Applies to the queue alone, so Delete in an edit field still deletes text. Returning true
  // keeps the key from the tree itself.
  if (watched == queue_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Delete)) {
    RemoveRows();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

namespace {

std::vector<std::string> LocalFiles(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) paths.push_back(FromQt(url.toLocalFile()));
  return paths;
}

}  // namespace

void TQtConverterView::dragEnterEvent(QDragEnterEvent* event) {
  // A drag that isn't accepted here gets no drop, and the desktop shows that it is refused.
  if (controls_.add && !LocalFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

void TQtConverterView::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = LocalFiles(event->mimeData());
  // Tested again, because adding may have been disabled while the drag was over the window.
  if (!controls_.add || paths.empty()) return;
  event->acceptProposedAction();
  if (events_.FilesAdded) events_.FilesAdded(paths);
}

bool TQtConverterView::AskYesNo(const std::string& question) {
  QMessageBox box(QMessageBox::Question, window()->windowTitle(), ToQt(question),
                  QMessageBox::Yes | QMessageBox::No, window());
  // Closing the box without an answer counts as no.
  return box.exec() == QMessageBox::Yes;
}

void TQtConverterView::ShowInFolder(const std::string& path) {
  // Made absolute first, since a file URL can't hold a path relative to the working directory.
  const QString file = QFileInfo(ToQt(path)).absoluteFilePath();
  const QUrl folder = QUrl::fromLocalFile(QFileInfo(file).absolutePath());
  // The desktop's file manager, when it offers it, opens the folder with
  // the file selected; otherwise the folder is opened as any URL is.
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Without a session bus there is no file manager to ask, so the folder is opened directly.
  if (!bus.isConnected()) {
    QDesktopServices::openUrl(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
  // The call is asynchronous, so the window doesn't freeze while a file manager starts. The
  // watcher belongs to the view and goes with it if no answer has come by then.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  // Takes a copy of folder, since this function has long returned when the answer comes. The
  // watcher is deleted later because its own signal is still being sent.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [folder](QDBusPendingCallWatcher* done) {
    if (done->isError()) QDesktopServices::openUrl(folder);
    done->deleteLater();
  });
}

namespace {

// The settings of the converter, in the desktop's place for them.
class TStoredSettings : public QSettings {
 public:
  // The group is entered here, so loading and saving can't end up in different places.
  TStoredSettings() : QSettings("holmvik", "selvik") { beginGroup("converter"); }
};

}  // namespace

TSettingValues TQtConverterView::LoadSettings() {
  TStoredSettings stored;
  TSettingValues values;
  // Every stored key is returned as text, including one the form no longer has; choosing among
  // them is left to the caller.
  for (const QString& key : stored.childKeys())
    values[FromQt(key)] = FromQt(stored.value(key).toString());
  return values;
}

void TQtConverterView::SaveSettings(const TSettingValues& values) {
  TStoredSettings stored;
  stored.remove("");  // the group's keys: what the form no longer has goes
  for (const auto& [key, value] : values) stored.setValue(ToQt(key), ToQt(value));
  // Writes now and not at destruction, so that status() tells about this save and a failure can be
  // thrown.
  stored.sync();
  if (stored.status() != QSettings::NoError)
    throw EWriteError(FromQt(stored.fileName()),
                      stored.status() == QSettings::AccessError ? EACCES : EIO);
}

// Tab would otherwise follow the order of creation, and the setting fields, made last, would come
// after the Cancel button. SetSettings calls this each time because it replaces those fields.
void TQtConverterView::UpdateTabOrder() {
  std::vector<QWidget*> chain{queue_, add_, remove_, up_, down_};
  for (const TSettingControl& control : settings_) {
    if (control.combo != nullptr) chain.push_back(control.combo);
    if (control.check != nullptr) chain.push_back(control.check);
    if (control.edit != nullptr) chain.push_back(control.edit);
    if (control.browse != nullptr) chain.push_back(control.browse);
  }
  chain.insert(chain.end(), {position_, convert_, cancel_});
  // setTabOrder links two widgets at a time, so the chain is built from neighbouring pairs, front
  // to back.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) setTabOrder(chain[i], chain[i + 1]);
}

void TQtConverterView::FitWindow() {
  // The window grows to show every control whole, within the screen.
  // The frame is the window manager's and unknown before the window is
  // first shown: a title bar's height is kept free for it.
  QWidget* top = window();
  // Takes the largest of the present size, the preferred one and the minimum, so a window the user
  // has enlarged isn't made smaller unless the screen demands it.
  QSize size = top->size().expandedTo(top->sizeHint()).expandedTo(top->minimumSizeHint());
  if (top->screen() != nullptr) {
    const int frame = top->frameGeometry().height() - top->geometry().height();
    // Once shown, a window 630 high with its frame and 600 without keeps 30 free. Before that the
    // difference is 0, and the style's title bar and two frame widths stand in for it.
    const int title = frame > 0 ? frame : top->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, top) +
                                              2 * top->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    size = size.boundedTo(top->screen()->availableGeometry().size() - QSize(0, title));
  }
  top->resize(size);
}

}  // namespace dpg::ui
