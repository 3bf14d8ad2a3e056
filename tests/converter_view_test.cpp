// The converter window's Qt view, driven through its interface as the form
// drives it, under Qt's offscreen platform: what it shows and what the
// user's acts report.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "errors.h"
#include "qt_modal_driver.h"
#include "test_support.h"
#include "ui_qt.h"

namespace dpg {
namespace {

using testing::TModalDriver;
using ui::TRowState;
using ui::TSettingKind;

// Each test acts on a view that the fixture builds, either through the view's interface as the
// form would or through widgets found by object name, and then compares what came back. What comes
// back is text: the fixture's event handlers append one line per event to a shared log, and
// TakeLog hands it over and empties it, so an expectation covers just the events since the last
// one. SetUp creates the main window first, then the view, its settings, the filter and the
// enabled controls. A modal dialog holds up the click that opens it, so tests set up a
// TModalDriver with the answers beforehand.
std::string Join(const std::vector<std::string>& parts, const char* separator = ",") {
  std::string joined;
  // The separator goes in only once something has been joined, so {"0", "2"} gives "0,2", an empty
  // list gives "", and empty parts at the front leave no separator.
  for (const std::string& part : parts) joined += (joined.empty() ? "" : separator) + part;
  return joined;
}

// One setting of each kind. The keys double as the object names of the fields, with "/browse"
// added for the button beside a file or folder field, and the order here is the tab order a later
// test expects. The mnemonics V, F, M, T and L keep clear of the letters of the window's own
// controls.
std::vector<ui::TSettingDesign> Designs() {
  return {
      {"--dpg", "&Version:", TSettingKind::skChoice,
       {{"", "DPG4 (default)"}, {"0", "DPG0"}, {"2", "DPG2"}, {"4", "DPG4"}}, "", ""},
      {"--fps", "&Frame rate:", TSettingKind::skText, {}, "the source's, at most 24", ""},
      {"--mono", "&Mono", TSettingKind::skFlag, {}, "", ""},
      {"--thumbnail", "&Thumbnail:", TSettingKind::skFile, {}, "automatic",
       "Images|*.png;*.ppm"},
      {"--output-folder", "Output fo&lder:", TSettingKind::skFolder, {}, "beside each video", ""},
  };
}

// The name appears in column 0 with the full path as its tooltip, the details in column 1 and the
// status in column 2, which are the columns the tests read.
ui::TQueueRow Row(const std::string& name, TRowState state, double fraction,
                  const std::string& status) {
  return {"/videos/" + name, name, "1:23  1920x1080  29.97 fps  120 MB", state, fraction, status};
}

// The fixture for all tests here. Some tests replace the window and the view, so the helpers look
// both up again on each call instead of keeping widgets.
class ConverterViewTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ui::TFormDesign design;
    design.Caption = "selvik";
    design.ClientWidth = 640;
    design.ClientHeight = 480;
    widget_set.CreateMainWindow(design);
    ui::TConverterEvents events;
    // The handlers capture the fixture and write the formats the tests compare, such as "move 1>0"
    // for a row and its target, or "--mono=" for a setting whose value became empty.
    events.FilesAdded = [this](const auto& paths) { log.push_back("add " + Join(paths)); };
    events.RowsRemoved = [this](const std::vector<int>& rows) {
      std::vector<std::string> texts;
      for (int row : rows) texts.push_back(std::to_string(row));
      log.push_back("remove " + Join(texts));
    };
    events.RowMoved = [this](int from, int to) {
      log.push_back("move " + std::to_string(from) + ">" + std::to_string(to));
    };
    events.RowSelected = [this](int row) { log.push_back("select " + std::to_string(row)); };
    events.RowActivated = [this](int row) { log.push_back("activate " + std::to_string(row)); };
    events.SettingChanged = [this](const std::string& key, const std::string& value) {
      log.push_back(key + "=" + value);
    };
    events.PreviewPositionChanged = [this](double fraction) {
      log.push_back("position " + std::to_string(fraction));
    };
    events.ConvertClicked = [this] { log.push_back("convert"); };
    events.CancelClicked = [this] { log.push_back("cancel"); };
    // may_close is read when the question comes, so a test can set its answer after SetUp has run.
    events.CloseRequested = [this] {
      log.push_back("close?");
      return may_close;
    };
    view = widget_set.CreateConverterView(events);
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs with a
    // null view.
    ASSERT_NE(view, nullptr);
    // "--output-folder" gets no value on purpose: its field must then be empty and show the
    // placeholder. "4" must select the entry "DPG4" and not "DPG4 (default)", whose value is
    // empty.
    view->SetSettings(Designs(), {{"--dpg", "4"}, {"--fps", "15"}, {"--mono", "1"},
                                  {"--thumbnail", "/pictures/t.png"}});
    view->SetAddFilter("Videos|*.mp4;*.mkv|All files|*");
    view->EnableControls(Idle());
  }

  // What the form enables when no run goes on and a middle row is selected,
  // and during a run.
  static ui::TConverterControls Idle() {
    // The cancel flag is left at its default, which the tests expect to mean disabled; Running()
    // likewise sets nothing but cancel.
    ui::TConverterControls controls;
    controls.add = controls.remove = controls.move_up = controls.move_down = true;
    controls.settings = controls.convert = true;
    return controls;
  }
  static ui::TConverterControls Running() {
    ui::TConverterControls controls;
    controls.cancel = true;
    return controls;
  }

  // Searches the whole widget tree below the main window for an object of this type and name. A
  // miss is recorded as a failure with the name, and null is returned, because the fatal
  // assertions can't be used in a function that returns a value.
  template <class T>
  T* Find(const QString& name) {
    T* widget = Window()->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
  }
  QWidget* Window() { return widget_set.MainWindow(); }
  QTreeWidget* Queue() { return Find<QTreeWidget>("queue"); }
  void SetThreeRows() {
    // Three different states, and a fraction above 0 for the running row alone, so that a progress
    // bar in another row would stand out.
    view->SetRows({Row("a.mp4", TRowState::rsWaiting, 0, "Waiting"),
                   Row("b.mkv", TRowState::rsRunning, 0.42, "42%  3.1x  0:12 left"),
                   Row("c.avi", TRowState::rsFailed, 0, "Invalid data found when processing input")});
  }
  // An item view takes its mouse events on the viewport, and visualItemRect gives coordinates
  // within it, so the click is sent there and not to the tree itself.
  void ClickRow(int row, Qt::KeyboardModifiers modifiers = {}) {
    QTreeWidget* queue = Queue();
    QTest::mouseClick(queue->viewport(), Qt::LeftButton, modifiers,
                      queue->visualItemRect(queue->topLevelItem(row)).center());
  }
  // As a window system delivers it: a click, then a double-click for the second press.
  void DoubleClickRow(int row) {
    ClickRow(row);
    QWidget* viewport = Queue()->viewport();
    const QPoint at = Queue()->visualItemRect(Queue()->topLevelItem(row)).center();
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
  }
  // Drags urls over the window and drops them; whether the drag was taken.
  bool Drop(const std::vector<QUrl>& urls) {
    QMimeData data;
    data.setUrls(QList<QUrl>(urls.begin(), urls.end()));
    // The view's interface isn't a QWidget type, but the object behind it is also a widget; the
    // dynamic cast crosses over to that side.
    auto* target = dynamic_cast<QWidget*>(view);
    QDragEnterEvent enter({10, 10}, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Starts the event as refused, so that isAccepted() is true afterwards only if the view took
    // the drag.
    enter.ignore();
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Sent even when the drag was refused, so the log also shows that the drop handler by itself
    // reports nothing in that case.
    QApplication::sendEvent(target, &drop);
    return enter.isAccepted();
  }
  // Leaves an empty log behind, which makes the next expectation independent of the events already
  // checked.
  std::vector<std::string> TakeLog() { return std::exchange(log, {}); }

  // These two stand before widget_set because members are initialised in the order of their
  // declaration and its initialiser uses both.
  int argc = 1;
  char* argv[2] = {const_cast<char*>("program"), nullptr};
  ui::TQtWidgetSet widget_set{argc, argv};
  ui::TConverterView* view = nullptr;
  std::vector<std::string> log;
  bool may_close = true;
};

TEST_F(ConverterViewTest, SettingsShowTheirValuesAndReportWhatTheUserChanges) {
  auto* version = Find<QComboBox>("--dpg");
  auto* fps = Find<QLineEdit>("--fps");
  auto* mono = Find<QCheckBox>("--mono");
  auto* thumbnail = Find<QLineEdit>("--thumbnail");
  auto* folder = Find<QLineEdit>("--output-folder");
  EXPECT_EQ(version->currentText(), "DPG4");
  EXPECT_EQ(fps->text(), "15");
  EXPECT_EQ(fps->placeholderText(), "the source's, at most 24");
  EXPECT_TRUE(mono->isChecked());
  EXPECT_EQ(thumbnail->text(), "/pictures/t.png");
  EXPECT_EQ(folder->text(), "");
  EXPECT_EQ(folder->placeholderText(), "beside each video");

  // What the form sets is shown, not reported back; a value the list lacks is shown too.
  view->SetSettingValue("--fps", "20");
  view->SetSettingValue("--mono", "");
  // No entry has the value "3", so the box must show the bare value instead of keeping "DPG4" or
  // going blank.
  view->SetSettingValue("--dpg", "3");
  EXPECT_EQ(fps->text(), "20");
  EXPECT_FALSE(mono->isChecked());
  EXPECT_EQ(version->currentText(), "3");
  EXPECT_TRUE(TakeLog().empty());

  // Set by code, so it isn't reported: the first entry of the expected log comes from the Down
  // key, which moves from index 0 (value "") to index 1 (value "0").
  version->setCurrentIndex(0);
  QTest::keyClick(version, Qt::Key_Down);  // a user's choice
  // The box was cleared above, so the first click reports "1" and the second an empty value, which
  // stands for off.
  mono->click();
  mono->click();
  // Neither clearing nor the single key presses are reported. Return yields one "--fps=24", not
  // "--fps=2" and then "--fps=24".
  fps->clear();
  QTest::keyClicks(fps, "24");
  QTest::keyClick(fps, Qt::Key_Return);  // the value first, then Enter starts the run
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"--dpg=0", "--mono=1", "--mono=", "--fps=24",
                                                 "convert"}));

  // A field still being typed in when Convert is pressed is reported first.
  QTest::keyClicks(folder, "/out");
  // click() doesn't move the keyboard focus, so the report can't come from the field losing it;
  // the view has to collect the pending text itself before it reports the click.
  Find<QPushButton>("convert")->click();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"--output-folder=/out", "convert"}));
}

TEST_F(ConverterViewTest, BrowseButtonsOpenTheDialogOfTheirKind) {
  // The file must exist, since a dialog in ExistingFile mode doesn't accept a name that isn't
  // there.
  const std::string picture = Path("t.png");
  std::ofstream(picture).put('x');
  QFileDialog::FileMode file_mode{}, folder_mode{};
  QStringList filters;
  // One step for each dialog, in the order of the two clicks below: the first accepts a file, the
  // second cancels. The results go to variables outside so that they can be checked once both
  // dialogs are closed.
  TModalDriver driver({[&](QWidget* modal) {
                         auto* dialog = qobject_cast<QFileDialog*>(modal);
                         ASSERT_NE(dialog, nullptr);
                         file_mode = dialog->fileMode();
                         filters = dialog->nameFilters();
                         dialog->selectFile(QString::fromStdString(picture));
                         QMetaObject::invokeMethod(dialog, "accept");  // a protected slot
                       },
                       [&](QWidget* modal) {
                         auto* dialog = qobject_cast<QFileDialog*>(modal);
                         ASSERT_NE(dialog, nullptr);
                         folder_mode = dialog->fileMode();
                         dialog->reject();
                       }});
  Find<QAbstractButton>("--thumbnail/browse")->click();
  Find<QAbstractButton>("--output-folder/browse")->click();
  EXPECT_EQ(driver.Done(), 2u);
  EXPECT_EQ(file_mode, QFileDialog::ExistingFile);
  // The design's "Images|*.png;*.ppm" has to arrive in Qt's own form, with the patterns in
  // brackets and separated by spaces.
  EXPECT_EQ(filters, QStringList{"Images (*.png *.ppm)"});
  EXPECT_EQ(folder_mode, QFileDialog::Directory);
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"--thumbnail=" + picture});  // the cancelled one: nothing
}

// The share of a row's state cell that the progress bar's chunk fills.
double FilledShare(QTreeWidget* queue, int row) {
  const QRect cell = queue->visualRect(queue->model()->index(row, 2));
  const QImage image = queue->viewport()->grab(cell).toImage();
  const QColor chunk = queue->palette().color(QPalette::Highlight);
  int filled = 0;
  const int y = image.height() - 4;  // below the text
  for (int x = 0; x < image.width(); ++x) {
    const QColor pixel = image.pixelColor(x, y);
    // Hues within 20 of the highlight colour count, which allows for shading by the style. Grey
    // has no hue and Qt gives -1 for it, which would lie close to a red highlight, so the
    // saturation has to be above 60 as well.
    if (std::abs(pixel.hue() - chunk.hue()) < 20 && pixel.saturation() > 60) ++filled;
  }
  // With a cell 200 pixels wide and 84 of them in the chunk's colour this gives 0.42.
  return static_cast<double>(filled) / image.width();
}

TEST_F(ConverterViewTest, RowsShowTheirStateAndTheRunningOneItsProgress) {
  SetThreeRows();
  Window()->show();
  QTreeWidget* queue = Queue();
  ASSERT_EQ(queue->topLevelItemCount(), 3);
  QTreeWidgetItem* running = queue->topLevelItem(1);
  EXPECT_EQ(running->text(0), "b.mkv");
  EXPECT_EQ(running->toolTip(0), "/videos/b.mkv");
  EXPECT_EQ(running->text(1), "1:23  1920x1080  29.97 fps  120 MB");
  EXPECT_EQ(running->text(2), "42%  3.1x  0:12 left");
  EXPECT_EQ(queue->topLevelItem(2)->toolTip(2), "Invalid data found when processing input");
  // The tolerance lets 0.34 to 0.50 pass, as the measure is taken over the whole cell and the
  // drawn bar need not match it to the pixel.
  EXPECT_NEAR(FilledShare(queue, 1), 0.42, 0.08);
  EXPECT_EQ(FilledShare(queue, 0), 0);

  // An empty status on a running row makes the view write the percentage itself: 0.9 becomes
  // "90%".
  view->UpdateRow(0, Row("a.mp4", TRowState::rsRunning, 0.9, ""));
  view->UpdateRow(1, Row("b.mkv", TRowState::rsDone, 1, "b.dpg, 12.3 MB, check passed"));
  view->UpdateRow(7, Row("x.mp4", TRowState::rsDone, 1, ""));  // no such row: nothing
  EXPECT_EQ(queue->topLevelItem(0)->text(2), "90%");
  EXPECT_NEAR(FilledShare(queue, 0), 0.9, 0.08);
  // The fraction is 1 here, yet no bar may be drawn: the row's state decides that, not its
  // fraction.
  EXPECT_EQ(FilledShare(queue, 1), 0);
  EXPECT_EQ(queue->topLevelItem(1)->text(2), "b.dpg, 12.3 MB, check passed");
}

TEST_F(ConverterViewTest, DetailsReadAfterTheRowWasShownGetTheRoomTheyNeed) {
  ui::TQueueRow row = Row("a.mp4", TRowState::rsWaiting, 0, "Waiting");
  // The row is first shown without details, so the column gets its first width with nothing to
  // fit. UpdateRow must then widen it.
  row.details.clear();
  view->SetRows({row});
  Window()->show();
  QTreeWidget* queue = Queue();
  row.details = "1:02:03  1920x1080  29.97 fps  1.4 GB";
  view->UpdateRow(0, row);
  const QFontMetrics metrics(queue->font());
  EXPECT_GE(queue->columnWidth(1), metrics.horizontalAdvance(QString::fromStdString(row.details)));
}

TEST_F(ConverterViewTest, QueueButtonsKeysAndClicksReportTheirRows) {
  SetThreeRows();
  Window()->show();
  view->SelectRow(1);  // the form's own choice: not reported back
  EXPECT_TRUE(TakeLog().empty());
  // The view only reports the wish to move and leaves its rows and selection alone. That is why
  // Down afterwards still starts from row 1 and gives "move 1>2" instead of a move from row 0.
  Find<QPushButton>("up")->click();
  Find<QPushButton>("down")->click();
  ClickRow(0);
  // Control adds row 2 to the selection while row 0 stays in it, so the removal below names both
  // rows.
  ClickRow(2, Qt::ControlModifier);
  Find<QPushButton>("remove")->click();
  // The rows are still there, since taking them out is up to the form and the handler here only
  // logs. The Delete key therefore reports the same "0,2" as the button.
  QTest::keyClick(Queue(), Qt::Key_Delete);
  // The plain click drops the old selection and reports row 1 once; the double-click then adds the
  // activation but no second "select 1".
  DoubleClickRow(1);
  QTest::keyClick(Queue(), Qt::Key_Return);  // Enter starts the run, even from the queue
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"move 1>0", "move 1>2", "select 0", "select 2",
                                                 "remove 0,2", "remove 0,2", "select 1",
                                                 "activate 1", "convert"}));
  // -1 selects no row, and like any choice made through the interface it comes back as no event.
  view->SelectRow(-1);
  EXPECT_TRUE(TakeLog().empty());
}

// The controls take input as the form says (its rules are tested with the
// form); a control that is off takes no key or drop either.
TEST_F(ConverterViewTest, RunningDisablesTheQueueSettingsAndConvertAndEnablesCancel) {
  SetThreeRows();
  view->SelectRow(1);
  const QStringList queue_and_run{"add", "remove", "up", "down", "convert"};
  auto enabled = [&](const QString& name) { return Find<QWidget>(name)->isEnabled(); };
  for (const QString& name : queue_and_run) EXPECT_TRUE(enabled(name)) << name.toStdString();
  EXPECT_FALSE(enabled("cancel"));
  EXPECT_TRUE(Find<QLineEdit>("--fps")->isEnabled());

  view->EnableControls(Running());
  for (const QString& name : queue_and_run) EXPECT_FALSE(enabled(name)) << name.toStdString();
  EXPECT_FALSE(Find<QLineEdit>("--fps")->isEnabled());
  EXPECT_FALSE(Find<QComboBox>("--dpg")->isEnabled());
  EXPECT_TRUE(enabled("cancel"));
  EXPECT_TRUE(enabled("position"));  // the preview of another row stays at hand
  // Return would start a run and Delete would remove the selected row. Along with the drop below
  // they must leave no trace, so "cancel" is the whole log.
  QTest::keyClick(Queue(), Qt::Key_Return);
  QTest::keyClick(Queue(), Qt::Key_Delete);
  EXPECT_FALSE(Drop({QUrl::fromLocalFile("/videos/d.mp4")}));
  Find<QPushButton>("cancel")->click();
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"cancel"});

  view->EnableControls(Idle());
  EXPECT_TRUE(enabled("convert"));
  EXPECT_FALSE(enabled("cancel"));
  ui::TConverterControls first_row = Idle();  // the first row selected: nothing above it
  first_row.move_up = false;
  view->EnableControls(first_row);
  EXPECT_FALSE(enabled("up"));
  EXPECT_TRUE(enabled("down"));
}

// One drop and its outcome: whether the drag is taken on entering, and what is logged after the
// drop. The name becomes part of the test's name, so it may hold only letters, digits and
// underscores.
struct TDrop {
  const char* name;
  std::vector<QUrl> urls;
  bool accepted;
  std::vector<std::string> log;
};

// The test framework finds this by argument lookup and prints the case's name in messages instead
// of the raw bytes of the struct.
void PrintTo(const TDrop& drop, std::ostream* out) { *out << drop.name; }

class ConverterDropTest : public ConverterViewTest, public ::testing::WithParamInterface<TDrop> {};

TEST_P(ConverterDropTest, LocalFilesDroppedAreAdded) {
  EXPECT_EQ(Drop(GetParam().urls), GetParam().accepted);
  EXPECT_EQ(TakeLog(), GetParam().log);
}

// The first case keeps the order, a space and a non-ASCII name. The second shows that one local
// file is enough for the drag to be taken and that the web address is then left out of the report.
INSTANTIATE_TEST_SUITE_P(
    Drops, ConverterDropTest,
    ::testing::Values(
        TDrop{"TwoFiles",
              {QUrl::fromLocalFile("/videos/a b.mp4"), QUrl::fromLocalFile("/videos/夏.mkv")},
              true,
              {"add /videos/a b.mp4,/videos/夏.mkv"}},
        TDrop{"AWebAddressAndAFile",
              {QUrl("https://example.org/c.mp4"), QUrl::fromLocalFile("/videos/d.mp4")},
              true,
              {"add /videos/d.mp4"}},
        TDrop{"AWebAddressOnly", {QUrl("https://example.org/c.mp4")}, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConverterViewTest, AddOpensTheDialogForSeveralFilesWithTheFilter) {
  for (const char* name : {"a.mp4", "b.mkv"}) std::ofstream(Path(name)).put('x');
  QStringList filters;
  TModalDriver driver({[&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    filters = dialog->nameFilters();
    // The names selected next carry no folder, so the dialog has to be in the one where the files
    // were made.
    dialog->setDirectory(QString::fromStdString(dir_));
    // Names in quotes with spaces between them are how the dialog's name field holds several
    // files.
    dialog->selectFile("\"a.mp4\" \"b.mkv\"");
    QMetaObject::invokeMethod(dialog, "accept");  // a protected slot
  }});
  Find<QPushButton>("add")->click();
  EXPECT_EQ(filters, (QStringList{"Videos (*.mp4 *.mkv)", "All files (*)"}));
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"add " + Path("a.mp4") + "," + Path("b.mkv")});
}

TEST_F(ConverterViewTest, ThePreviewShowsThePictureAtOnceAndTwiceItsSize) {
  ui::TPreview preview;
  // Three bytes a pixel, row by row without padding: 256 * 192 * 3 = 147456 bytes.
  ui::TPreviewPicture picture{256, 192, std::vector<std::uint8_t>(256 * 192 * 3)};
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x) {
      // The pixel at x = 17, y = 5 begins at byte (5 * 256 + 17) * 3 = 3891. Both coordinates stay
      // below 256, so red and green hold them without loss and each pixel's colour tells its
      // place.
      std::uint8_t* pixel = &picture.rgb[(y * 256 + x) * 3];
      pixel[0] = static_cast<std::uint8_t>(x);
      pixel[1] = static_cast<std::uint8_t>(y);
      // Blue is 0 where x + y is even and 255 where it is odd. Neighbours differ as much as they
      // can, so any smoothing would show as a value in between.
      pixel[2] = static_cast<std::uint8_t>((x + y) % 2 * 255);  // a checkerboard of single pixels
    }
  preview.picture = picture;
  // Its size calls for 147456 bytes and it has three. The view must notice this and not read past
  // the end; the area then stays black, as checked below.
  preview.thumbnail = ui::TPreviewPicture{256, 192, {1, 2, 3}};  // too short: none shown
  preview.text = "0:42 of 1:23";
  view->SetPreview(preview);
  const QImage once = Find<QWidget>("picture")->grab().toImage();
  const QImage twice = Find<QWidget>("picture2x")->grab().toImage();
  ASSERT_EQ(once.size(), QSize(256, 192));
  ASSERT_EQ(twice.size(), QSize(512, 384));
  // Both far corners and two points inside, with odd and even sums: 17 + 5 is even, so blue is 0,
  // and 100 + 101 is odd, so blue is 255.
  for (QPoint at : {QPoint(0, 0), QPoint(17, 5), QPoint(255, 191), QPoint(100, 101)}) {
    const QRgb source = qRgb(at.x(), at.y(), (at.x() + at.y()) % 2 * 255);
    EXPECT_EQ(once.pixel(at), source);
    // Source pixel (17, 5) covers (34, 10) to (35, 11) in the doubled picture; the two opposite
    // corners of that square are compared.
    for (QPoint offset : {QPoint(0, 0), QPoint(1, 1)})  // each pixel a 2x2 square, unblurred
      EXPECT_EQ(twice.pixel(at * 2 + offset), source);
  }
  EXPECT_EQ(Find<QWidget>("thumbnail")->grab().toImage().pixel(2, 2), qRgb(0, 0, 0));
  EXPECT_EQ(Find<QLabel>("preview-text")->text(), "0:42 of 1:23");
}

TEST_F(ConverterViewTest, ThePositionIsReportedWhenADragEndsOrKeysSettle) {
  auto* slider = Find<QSlider>("position");
  // Puts the slider in the state of a drag with the mouse. The value 300 passed on the way must
  // not be reported, only the 500 where it is let go, as the fraction 0.5.
  slider->setSliderDown(true);
  slider->setValue(300);
  slider->setValue(500);
  slider->setSliderDown(false);
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"position 0.500000"});
  // Two steps of 50 take the slider from 500 to 600. Nothing may be reported between the presses,
  // and one report for both follows once the keys have been quiet for a while.
  QTest::keyClick(slider, Qt::Key_PageUp);
  QTest::keyClick(slider, Qt::Key_PageUp);
  EXPECT_TRUE(log.empty());
  // Runs the event loop long enough for the view's delay to pass; a plain sleep would not let its
  // timer fire.
  QTest::qWait(400);
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"position 0.600000"});
}

// The events go through the application's dispatch: a handler that fails
// (the settings file can't be written) is answered with one error box, and
// the window stays and takes the next act.
TEST_F(ConverterViewTest, AFailingEventIsOneErrorBoxAndTheWindowStays) {
  ui::TApplication application(widget_set, {"selvik"});
  application.SetTitle("selvik");
  ui::TFormDesign design;
  design.Caption = "selvik";
  // This test needs other handlers, so a new window and a new view take the place of those from
  // SetUp. Window() and Find then refer to the new ones.
  widget_set.CreateMainWindow(design);
  ui::TConverterEvents events;
  events.SettingChanged = [](const std::string&, const std::string&) {
    throw EWriteError("/home/user/.config/holmvik/selvik.conf", EISDIR);
  };
  events.ConvertClicked = [this] { log.push_back("convert"); };
  // The handlers are wrapped before the view gets them, so an exception ends in the application's
  // handling and doesn't travel through Qt's event code.
  view = widget_set.CreateConverterView(ui::DispatchedEvents(application, events));
  view->SetSettings(Designs(), {});
  view->EnableControls(Idle());
  Window()->show();
  QStringList boxes;
  // There is a step for just one box, and Done() must be 1 afterwards: the failing setting asks
  // for one and the Convert click for none.
  TModalDriver driver({[&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    boxes << box->text();
    box->button(QMessageBox::Ok)->click();
  }});
  Find<QCheckBox>("--mono")->click();
  Find<QPushButton>("convert")->click();
  EXPECT_EQ(driver.Done(), 1u);
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes[0].contains("selvik.conf")) << boxes[0].toStdString();
  EXPECT_TRUE(Window()->isVisible());
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"convert"});
  // The failure also stays in the exit code, although the window goes on working.
  EXPECT_EQ(application.ExitCode, 1);
}

class ConverterCloseTest : public ConverterViewTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConverterCloseTest, ClosingAsksTheFormWhichMayKeepTheWindow) {
  may_close = GetParam();
  Window()->show();
  // The field holds "15", so the typed "0" makes "150". It is left without Return, and the log
  // must show it reported before the close question, whichever answer follows.
  QTest::keyClicks(Find<QLineEdit>("--fps"), "0");
  // Queued rather than called directly, so that the window closes inside the loop started below
  // and its request has a running loop to end.
  QTimer::singleShot(0, [this] { Window()->close(); });
  QTimer give_up;  // ends with the test, so that it can't end a later test's loop
  // If the window stays, nothing else would end the loop. After 500 ms this exits with 2, which
  // tells a refused close from an accepted one.
  give_up.callOnTimeout([] { QApplication::exit(2); });
  give_up.start(500);
  const int ended = QApplication::exec();
  EXPECT_EQ(ended, may_close ? 0 : 2);  // 0: the window's terminate request ended the loop
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"--fps=150", "close?"}));
}

INSTANTIATE_TEST_SUITE_P(Answers, ConverterCloseTest, ::testing::Bool());

TEST_F(ConverterViewTest, YesNoQuestionsInTheWindowsName) {
  for (auto [button, answer] : {std::pair{QMessageBox::Yes, true}, {QMessageBox::No, false}}) {
    QString title, text;
    // The button is captured by a named copy because a lambda can't take a structured binding by
    // default capture before C++20.
    TModalDriver driver({[&, button = button](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      // The title is the caption of the main window, not a text passed with the question.
      title = box->windowTitle();
      text = box->text();
      box->button(button)->click();
    }});
    EXPECT_EQ(view->AskYesNo("b.dpg is a DPG file. Repair it?"), answer);
    EXPECT_EQ(title, "selvik");
    EXPECT_EQ(text, "b.dpg is a DPG file. Repair it?");
  }
}

TEST_F(ConverterViewTest, SettingsAreKeptInTheUsersSettingsFile) {
  // Sends the settings to the test's own folder, so that the user's real file is neither read nor
  // changed.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir_));
  EXPECT_TRUE(view->LoadSettings().empty());
  // Values that are easily lost on the way: a space with a non-ASCII letter, a key with one dash,
  // and an empty value, which must come back as a present key and not go missing.
  const ui::TSettingValues values{{"--fps", "24"}, {"--mono", "1"}, {"-o", "/my videos/夏"},
                                  {"--aspect", ""}};
  view->SaveSettings(values);
  EXPECT_EQ(view->LoadSettings(), values);
  view->SaveSettings({{"--fps", "12"}});  // a key the form no longer has is gone
  EXPECT_EQ(view->LoadSettings(), (ui::TSettingValues{{"--fps", "12"}}));
  // Reads the file apart from the view, which pins down its path and the "converter" group that
  // the keys are stored in.
  QSettings file(QString::fromStdString(Path("holmvik/selvik.conf")), QSettings::IniFormat);
  EXPECT_EQ(file.value("converter/--fps").toString(), "12");

  // A place that can't be written: the error names the file.
  std::ofstream(Path("not-a-folder")).put('x');
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString(Path("not-a-folder")));
  try {
    view->SaveSettings(values);
    ADD_FAILURE() << "no error";
  } catch (const EWriteError& error) {
    EXPECT_NE(error.Message().find(Path("not-a-folder/holmvik/selvik.conf")), std::string::npos)
        << error.Message();
  }
}

// Whether a text marks a mnemonic: an "&" before a character other than "&".
bool HasMnemonic(const QString& text) {
  // Stops one short of the end: a final "&" has no character after it and marks nothing, and an
  // empty text never enters the loop.
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] != '&') return true;
    // Steps over the second half of "&&", which is a literal ampersand. Otherwise "&&C" would seem
    // to mark the C, while "&&&C" does mark it.
    ++i;
  }
  return false;
}

TEST_F(ConverterViewTest, EveryControlHasAMnemonicOrANameAndIsInTheTabChain) {
  SetThreeRows();
  view->SelectRow(1);  // every queue button enabled
  Window()->show();
  // Maps each control to the text of the label that names it: a label's mnemonic moves the focus
  // to its buddy, so it serves fields that have no text of their own.
  std::map<QWidget*, QString> labelled;
  for (QLabel* label : Window()->findChildren<QLabel*>())
    if (label->buddy() != nullptr) labelled[label->buddy()] = label->text();

  QStringList chain;
  QWidget* first = Queue();
  QWidget* widget = first;
  do {
    // Only widgets that Tab would really stop at count. Cancel is disabled when no run goes on,
    // which is why it isn't in the expected list.
    const bool stop = (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
                      widget->isVisibleTo(Window());
    if (stop) {
      chain << widget->objectName();
      auto* button = qobject_cast<QAbstractButton*>(widget);
      // A control without a label gets an empty text from the map, which has no mnemonic. A button
      // without one passes if it has an accessible name, as one showing only an icon needs.
      const bool named = (button != nullptr && HasMnemonic(button->text())) ||
                         HasMnemonic(labelled[widget]) ||
                         (button != nullptr && !widget->accessibleName().isEmpty());
      EXPECT_TRUE(named) << widget->metaObject()->className() << " "
                         << widget->objectName().toStdString();
    }
    // The focus chain is a ring, so the walk ends when it is back at the queue.
    widget = widget->nextInFocusChain();
  } while (widget != first);
  EXPECT_EQ(chain.join(' ').toStdString(),
            "queue add remove up down --dpg --fps --mono --thumbnail --thumbnail/browse "
            "--output-folder --output-folder/browse position convert");
}

// The letters the settings leave to the window's own controls: a setting's
// mnemonic is never one of theirs.
TEST_F(ConverterViewTest, TheWindowsOwnControlsUseTheMnemonicsTheSettingsLeave) {
  QStringList mnemonics;
  for (QPushButton* button : Window()->findChildren<QPushButton*>())
    mnemonics << button->objectName() + "=" + QKeySequence::mnemonic(button->text()).toString();
  for (QLabel* label : Window()->findChildren<QLabel*>()) {
    QWidget* buddy = label->buddy();
    // The settings' fields have labels with buddies too; they are left out here, as only the
    // window's own two labelled controls are wanted.
    if (buddy == Queue() || buddy == Find<QSlider>("position"))
      mnemonics << buddy->objectName() + "=" + QKeySequence::mnemonic(label->text()).toString();
  }
  // Sorted so that the comparison doesn't depend on the order in which the widgets were created.
  mnemonics.sort();
  // Cancel and Convert share Alt+C: without a run only Convert is enabled, and during a run only
  // Cancel, so the key has one target at a time.
  EXPECT_EQ(mnemonics.join(' ').toStdString(),
            "add=Alt+A cancel=Alt+C convert=Alt+C down=Alt+D position=Alt+W queue=Alt+Q "
            "remove=Alt+R up=Alt+U");
}

TEST_F(ConverterViewTest, AToolWindowBecomesASizeableWindowLargeEnoughForItsControls) {
  ui::TFormDesign caption_bar;
  // The design asks for a small tool window of 184 by 45, far too little for the queue and the
  // settings.
  caption_bar.BorderStyle = ui::TBorderStyle::bsToolWindow;
  caption_bar.ClientWidth = 184;
  caption_bar.ClientHeight = 45;
  widget_set.CreateMainWindow(caption_bar);
  view = widget_set.CreateConverterView({});
  // The settings come after the view, so the window must also have room for rows added once it was
  // built.
  view->SetSettings(Designs(), {});
  QWidget* window = Window();
  EXPECT_EQ(window->windowType(), Qt::Window);
  // A window of fixed size has equal limits, so this shows that the user can resize it.
  EXPECT_LT(window->minimumWidth(), window->maximumWidth());
  EXPECT_TRUE(window->size().width() >= window->minimumSizeHint().width() &&
              window->size().height() >= window->minimumSizeHint().height());
  window->show();
  for (QLabel* label : window->findChildren<QLabel*>()) {
    // Labels that wrap may rightly be narrower than their text, and empty ones have nothing to cut
    // off, so just the single-line texts on screen are measured.
    if (label->isVisible() && !label->wordWrap() && !label->text().isEmpty()) {
      EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
    }
  }
}

}  // namespace
}  // namespace dpg
