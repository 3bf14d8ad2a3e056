// The desktop widget set under Qt's offscreen platform: windows, dialogs
// and boxes as the programs use them.
#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <filesystem>

#include "_dpg_const.h"
#include "brelund_MainWin.h"
#include "dpg_fixture.h"
#include "korvan_MainWin.h"
#include "qt_modal_driver.h"
#include "test_support.h"
#include "ui_qt.h"

namespace dpg {
namespace {

using testing::TModalDriver;

// Copies of what a message box showed, so that a test can check them after the box has closed.
struct TBoxSeen {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// The action runs later, inside the box's own modal loop, and writes through the reference, so
// seen must outlive the driver. Clicking Ok is what ends that loop and lets the program go on.
TModalDriver::TAction ReadAndClose(TBoxSeen& seen) {
  return [&seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    seen = {box->windowTitle(), box->text(), box->icon()};
    box->button(QMessageBox::Ok)->click();
  };
}

// Folder and name are captured by value because the action runs after this call has returned. The
// folder is set first, so the bare name typed next is looked up there.
TModalDriver::TAction TypeInDialog(const std::string& folder, const QString& name) {
  return [folder, name](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QString::fromStdString(folder));
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText(name);
    QMetaObject::invokeMethod(dialog, "accept");  // a protected slot
  };
}

// Records the titles a window shows.
class TTitleRecorder : public QObject {
 public:
  explicit TTitleRecorder(QWidget* window) { window->installEventFilter(this); }
  QStringList titles;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    // Qt sends this event after the new title has been stored, so windowTitle() already gives the
    // new text here.
    if (event->type() == QEvent::WindowTitleChange)
      titles << static_cast<QWidget*>(object)->windowTitle();
    // False passes the event on, so the window still handles it as usual.
    return false;
  }
};

class GuiTest : public testing::TempDirTest {
 protected:
  // Puts a program name in front, as argv has one, so args holds only the real arguments. Creating
  // the form runs its FormCreate, which may already open a dialog or box; a test that expects one
  // there must set up its TModalDriver before calling Start.
  template <class TMain>
  void Start(TMain*& main, std::vector<std::string> args) {
    args.insert(args.begin(), "program");
    application = std::make_unique<ui::TApplication>(widget_set, args);
    application->CreateForm(main);
  }
  // The timer fires only while an event loop runs, so call this before Run(), which then ends when
  // the window closes.
  void CloseWindowLater() {
    QTimer::singleShot(50, [this] { widget_set.MainWindow()->close(); });
  }
  // The order of these members matters: argc and argv exist before widget_set is given them, and
  // application, which is handed widget_set, is destroyed before it.
  int argc = 1;
  char* argv[2] = {const_cast<char*>("program"), nullptr};
  ui::TQtWidgetSet widget_set{argc, argv};
  std::unique_ptr<ui::TApplication> application;
};

TEST_F(GuiTest, KorvanIsACaptionBarThatStepsThroughTheSplitAndCloses) {
  fixture::WriteSampleFile(Path("clip.dpg"), {});
  Start(korvan::Main, {Path("clip.dpg")});
  QWidget* window = widget_set.MainWindow();
  const Qt::WindowFlags flags = window->windowFlags();
  // The window type is a value within the flags, and Qt::Tool shares bits with types such as
  // Qt::Dialog. It is therefore masked out and compared whole, while the hints below can be tested
  // bit by bit.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_FALSE(flags & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint |
                        Qt::WindowSystemMenuHint));
  EXPECT_EQ(window->size(), QSize(184, ui::kSmallestClientHeight));
  EXPECT_EQ(window->windowTitle(), "tesmal.exe for DPG0/1/2");
  EXPECT_FALSE(window->isVisible());  // FormCreate runs while it is hidden

  // Installed after the form was created, so the caption checked above is not in the list, only
  // the titles set while Run() steps through the split.
  TTitleRecorder recorder(window);
  application->Run();
  EXPECT_EQ(recorder.titles, (QStringList{"Audio ReadData.", "Audio WriteData.",
                                          "Movie ReadData.", "Movie WriteData."}));
  EXPECT_EQ(application->ExitCode, 0);
  EXPECT_TRUE(std::filesystem::exists(Path("clip.mp2")));
  EXPECT_TRUE(std::filesystem::exists(Path("clip.m1v")));
}

TEST_F(GuiTest, OnlyACaptionBarWindowHasItsHeightFixed) {
  application = std::make_unique<ui::TApplication>(widget_set, std::vector<std::string>{"p"});
  ui::TFormDesign sizeable;
  sizeable.ClientWidth = 200;
  sizeable.ClientHeight = 150;
  ui::TForm form(*application, sizeable);
  form.SetClientHeight(100);
  QWidget* window = widget_set.MainWindow();
  EXPECT_EQ(window->height(), 100);
  // A fixed height would make the minimum and maximum equal; with the default design they must
  // differ even after SetClientHeight.
  EXPECT_NE(window->minimumHeight(), window->maximumHeight());
}

TEST_F(GuiTest, KorvanDialogCancelEndsTheProgram) {
  QFileDialog* seen = nullptr;
  QString title, suffix;
  QStringList filters;
  // The dialog's properties are copied while it is open, inside the action; after reject() the
  // pointer is not used again.
  TModalDriver driver({[&](QWidget* modal) {
    seen = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(seen, nullptr);
    title = seen->windowTitle();
    filters = seen->nameFilters();
    suffix = seen->defaultSuffix();
    seen->reject();
  }});
  Start(korvan::Main, {});
  application->Run();
  EXPECT_EQ(driver.Done(), 1u);
  EXPECT_EQ(title, "変換するDPGファイルを指定して下さい。");
  EXPECT_EQ(filters, QStringList{"nDs-mPeG VideoFile (*.dpg)"});
  EXPECT_EQ(suffix, "dpg");
  EXPECT_EQ(application->ExitCode, 0);
}

TEST_F(GuiTest, KorvanDialogAddsTheDefaultExtensionToATypedName) {
  fixture::WriteSampleFile(Path("clip.dpg"), {});
  // The name is typed without an extension and only clip.dpg exists, so the clip.m1v found below
  // shows that .dpg was added.
  TModalDriver driver({TypeInDialog(dir_, "clip")});
  Start(korvan::Main, {});
  application->Run();
  EXPECT_TRUE(std::filesystem::exists(Path("clip.m1v")));
  EXPECT_EQ(application->ExitCode, 0);
}

TEST_F(GuiTest, KorvanTypedMissingFileGivesTheErrorBoxAndTheWindowStays) {
  TBoxSeen error;
  // The actions are listed in the order the windows appear: first the file dialog, then the error
  // box for the name typed there.
  TModalDriver driver({TypeInDialog(dir_, "missing"), ReadAndClose(error)});
  Start(korvan::Main, {});
  // The window stays open after the error, so the test has to close it itself for Run() to return.
  // The exit code must still be 1 after that ordinary close.
  QTimer::singleShot(300, [this] {
    EXPECT_TRUE(widget_set.MainWindow()->isVisible());
    widget_set.MainWindow()->close();
  });
  application->Run();
  EXPECT_EQ(error.title, "tesmal.exe for DPG0/1/2");
  EXPECT_EQ(error.text.toStdString(),
            "Cannot open file \"" + Path("missing.dpg") + "\". No such file or directory.");
  EXPECT_EQ(error.icon, QMessageBox::Critical);
  EXPECT_EQ(application->ExitCode, 1);
}

class GuiLocaleTest : public GuiTest, public ::testing::WithParamInterface<const char*> {};

// The texts reach Qt intact whatever the locale's encoding.
TEST_P(GuiLocaleTest, KorvanUnsupportedVersionMessageBox) {
  if (!testing::LocaleInstalled(GetParam())) GTEST_SKIP() << GetParam() << " is not installed";
  std::setlocale(LC_ALL, GetParam());
  // With 64 bytes the file is longer than the longest header, 48 bytes, so it is refused for its
  // version and not for being short.
  fixture::WriteFile(Path("v3.dpg"), "DPG3" + std::string(60, '\0'));
  TBoxSeen message;
  TModalDriver driver({ReadAndClose(message)});
  Start(korvan::Main, {Path("v3.dpg")});
  application->Run();
  // The locale belongs to the whole process, so it is put back at once for the tests that follow.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(message.title, "tesmal.exe for DPG0/1/2");
  EXPECT_EQ(message.text, "対応していないバージョンです。");
  EXPECT_EQ(message.icon, QMessageBox::NoIcon);
  EXPECT_EQ(application->ExitCode, 1);
}

INSTANTIATE_TEST_SUITE_P(Locales, GuiLocaleTest, ::testing::Values("C.UTF-8", "ja_JP.SJIS"),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores in these names:
                           // "C.UTF-8" becomes "C_UTF_8" and "ja_JP.SJIS" becomes "ja_JP_SJIS".
                           std::string name = info.param;
                           std::replace_if(name.begin(), name.end(),
                                           [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

// Making the application object sets the whole locale from the
// environment again, as Qt's does under LANG=de_DE.UTF-8: the widget set
// puts the C library's numbers (FFmpeg's filter strings) back in the C
// locale and leaves the user's texts.
TEST(QtWidgetSetLocale, NumbersGoBackToTheCLocaleTextsStayTheUsers) {
  if (!testing::LocaleInstalled("de_DE.UTF-8")) {
    ADD_FAILURE() << "locale de_DE.UTF-8 is missing; scripts/setup.sh --tests makes it";
    return;
  }
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  int argc = 1;
  char* argv[] = {const_cast<char*>("program"), nullptr};
  ui::TQtWidgetSet widget_set(argc, argv);
  // Both results point into storage that a later setlocale may overwrite, so they are copied into
  // strings before the locale is reset below. German writes a decimal comma, so a full stop here
  // shows that the numbers are back in the C locale.
  const std::string decimal_point = std::localeconv()->decimal_point;
  const std::string texts = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(decimal_point, ".");
  EXPECT_EQ(texts, "de_DE.UTF-8");
}

TEST_F(GuiTest, BrelundShowsTheReportInItsMemo) {
  fixture::WriteSampleFile(Path("clip.dpg"), {});
  Start(brelund::Main, {Path("clip.dpg")});
  QPlainTextEdit* memo = widget_set.Memo();
  ASSERT_NE(memo, nullptr);
  // The report has CR LF line ends, but toPlainText() separates lines with a single LF, so the
  // expected text is converted before comparing.
  QString report = QString::fromStdString(MakeDPGReport(Path("clip.dpg")));
  EXPECT_EQ(memo->toPlainText(), report.replace("\r\n", "\n"));
  EXPECT_EQ(widget_set.MainWindow()->windowTitle(), "brelund.exe for DPG0/1/2");
  EXPECT_EQ(widget_set.MainWindow()->size(), QSize(332, 315));
  EXPECT_FALSE(memo->isReadOnly());
  EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(memo->font().pixelSize(), 19);
  CloseWindowLater();
  application->Run();
  EXPECT_EQ(application->ExitCode, 0);
}

TEST_F(GuiTest, BrelundTerminateRequestedBeforeTheLoopRunsIsHonoured) {
  // The driver comes before Start because brelund opens its dialog in FormCreate, not in Run().
  TModalDriver driver({[](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); }});
  Start(brelund::Main, {});  // FormCreate: dialog cancelled, terminate
  EXPECT_EQ(driver.Done(), 1u);
  QTimer watchdog;
  // If the early request to terminate were lost, Run() would wait for ever. After five seconds
  // this fails the test and ends the loop instead of letting the whole test program hang.
  watchdog.callOnTimeout([] { ADD_FAILURE() << "the loop did not end"; QApplication::exit(2); });
  watchdog.start(5000);
  application->Run();
  EXPECT_EQ(widget_set.Memo()->toPlainText(), "InfoMemo");
  EXPECT_EQ(application->ExitCode, 0);
}

TEST_F(GuiTest, BrelundErrorBoxThenTheWindowWithInfoMemo) {
  // A complete DPG1 header whose second number, the frame rate, is 0: it reads well, and the
  // failure comes from the arithmetic of the report.
  fixture::WriteFile(Path("zero.dpg"), fixture::HeaderBytes("DPG1", {5, 0, 0, 0, 0, 0, 0, 0, 3}));
  TBoxSeen error;
  TModalDriver driver({ReadAndClose(error)});
  // The box comes from FormCreate, before the loop runs: drive it from a
  // nested loop of its own.
  Start(brelund::Main, {Path("zero.dpg")});
  EXPECT_EQ(error.title, "brelund.exe for DPG0/1/2");
  EXPECT_EQ(error.text, "Floating point division by zero.");
  EXPECT_EQ(error.icon, QMessageBox::Critical);
  // The memo still holds its initial text, since the error came before a report could replace it.
  EXPECT_EQ(widget_set.Memo()->toPlainText(), "InfoMemo");
  CloseWindowLater();
  application->Run();
  EXPECT_EQ(application->ExitCode, 1);
}

}  // namespace
}  // namespace dpg

int main(int argc, char** argv) {
  // Qt chooses its platform plugin while QApplication is constructed, so the variable must be set
  // before that; otherwise the tests would need a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Made before the tests run and destroyed after them, so it outlives each fixture's widget set.
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
