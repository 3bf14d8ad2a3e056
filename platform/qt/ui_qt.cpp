#include "ui_qt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <xcb/xcb.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "qt_text.h"
#include "ui_converter_qt.h"

namespace dpg::ui {
namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// On X11, asks the window manager for no taskbar entry, before the window is
// first mapped (Qt has no flag for it, and keeps states already set).
void SkipTaskbar(QWidget& window) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (QGuiApplication::platformName() != "xcb" || connection == nullptr) return;
  const xcb_atom_t skip_taskbar = Atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
  xcb_change_property(connection, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(window.winId()),
                      Atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &skip_taskbar);
  xcb_flush(connection);
}

}  // namespace

// The main window: closing it is a terminate request, once the converter
// view, when there is one, agrees.
class TQtMainWindow : public QWidget {
 public:
  explicit TQtMainWindow(TWidgetSet& owner) : owner_(owner) {}
  void SetConverterView(TQtConverterView* view) { converter_ = view; }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();  // the loop ends when it takes the request
    if (converter_ == nullptr || converter_->CloseRequested()) owner_.Terminate();
  }

 private:
  TWidgetSet& owner_;
  TQtConverterView* converter_ = nullptr;
};

TQtWidgetSet::TQtWidgetSet(int& argc, char** argv) {
  if (QApplication::instance() == nullptr)
    owned_application_ = std::make_unique<QApplication>(argc, argv);
  // Making the application sets the whole locale from the environment
  // again.  Numbers the C library formats (FFmpeg's filter strings among
  // them) go back to the C locale, as InitializeLocale left them; texts
  // keep the user's encoding.
  std::setlocale(LC_NUMERIC, "C");
  // The loop ends on a terminate request only, which closing the main
  // window makes; a closed message box must not end it.
  QApplication::setQuitOnLastWindowClosed(false);
}

TQtWidgetSet::~TQtWidgetSet() {
  timers_.clear();
  window_.reset();
}

QWidget* TQtWidgetSet::MainWindow() const { return window_.get(); }

void TQtWidgetSet::CreateMainWindow(const TFormDesign& design) {
  window_ = std::make_unique<TQtMainWindow>(*this);
  window_->setWindowTitle(ToQt(design.Caption));
  if (design.BorderStyle == TBorderStyle::bsToolWindow) {
    // A caption bar with no buttons (Qt's flags for it leave out the close,
    // minimise and maximise functions), and no taskbar entry of its own.
    Qt::WindowFlags flags = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (design.BorderIcons) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    window_->setWindowFlags(flags);
    window_->setFixedSize(design.ClientWidth, std::max(design.ClientHeight, kSmallestClientHeight));
    SkipTaskbar(*window_);
  } else {
    window_->resize(design.ClientWidth, design.ClientHeight);
  }
}

void TQtWidgetSet::CreateMemo(const TMemoDesign& design) {
  memo_ = new QPlainTextEdit(window_.get());
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(memo_);
  memo_->setReadOnly(design.ReadOnly);
  memo_->setLineWrapMode(design.WordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  memo_->setVerticalScrollBarPolicy(design.VerticalScrollBar ? Qt::ScrollBarAlwaysOn
                                                             : Qt::ScrollBarAlwaysOff);
  memo_->setHorizontalScrollBarPolicy(design.HorizontalScrollBar ? Qt::ScrollBarAlwaysOn
                                                                 : Qt::ScrollBarAlwaysOff);
  // The design's face rarely exists here: any fixed-pitch face of the same
  // character height stands in, and fontconfig supplies Japanese glyphs.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (!design.FontName.empty() && QFontDatabase::hasFamily(ToQt(design.FontName)))
    font.setFamily(ToQt(design.FontName));
  if (design.FontHeight > 0) font.setPixelSize(design.FontHeight);
  memo_->setFont(font);
  SetMemoText(design.Text);
}

TConverterView* TQtWidgetSet::CreateConverterView(const TConverterEvents& events) {
  if (window_->windowType() == Qt::Tool) {
    // The converter is a window of its own, sizeable, never a caption bar.
    window_->setWindowFlags(Qt::Window);
    window_->setMinimumSize(0, 0);
    window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  auto* view = new TQtConverterView(window_.get(), events);
  auto* layout = new QVBoxLayout(window_.get());
  layout->addWidget(view);
  window_->SetConverterView(view);
  window_->resize(window_->size().expandedTo(window_->sizeHint()));
  return view;
}

void TQtWidgetSet::SetCaption(const std::string& caption) {
  // On X11 the new title goes to the window manager at once, without event
  // processing, so it shows while a run blocks the loop.
  window_->setWindowTitle(ToQt(caption));
}

void TQtWidgetSet::SetClientHeight(int height) {
  // Qt::Tool shares bits with Qt::Window, so the type is compared whole.
  if (window_->windowType() == Qt::Tool)
    window_->setFixedHeight(std::max(height, kSmallestClientHeight));
  else
    window_->resize(window_->width(), height);
}

void TQtWidgetSet::SetMemoText(const std::string& text) {
  if (memo_ == nullptr) return;
  QString lines = ToQt(text);
  lines.replace("\r\n", "\n");
  memo_->setPlainText(lines);
}

std::optional<std::string> TQtWidgetSet::ExecuteOpenDialog(const TOpenDialogSettings& settings) {
  QFileDialog dialog(nullptr, settings.Title.empty() ? QFileDialog::tr("Open")
                                                      : ToQt(settings.Title));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // The programs test existence themselves: a typed name is returned as is.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilters(NameFilters(settings.Filter));
  dialog.setDefaultSuffix(ToQt(settings.DefaultExt));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return FromQt(dialog.selectedFiles().first());
}

void TQtWidgetSet::ShowMessage(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, ToQt(caption), ToQt(text), QMessageBox::Ok);
  box.exec();
}

void TQtWidgetSet::ShowErrorBox(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Critical, ToQt(caption), ToQt(text), QMessageBox::Ok);
  box.exec();
}

void TQtWidgetSet::UpdateTimer(TTimer& timer) {
  auto& qt_timer = timers_[&timer];
  if (!qt_timer) {
    qt_timer = std::make_unique<QTimer>();
    QObject::connect(qt_timer.get(), &QTimer::timeout, [&timer] { timer.Tick(); });
  }
  if (timer.Enabled())
    qt_timer->start(timer.Interval());
  else
    qt_timer->stop();
}

void TQtWidgetSet::RemoveTimer(TTimer& timer) { timers_.erase(&timer); }

void TQtWidgetSet::RunLoop() {
  window_->show();
  QApplication::exec();
}

void TQtWidgetSet::Post(std::function<void()> task) {
  QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
}

void TQtWidgetSet::Terminate() {
  // Queued, so that a request made before the loop runs is not lost; exit()
  // rather than quit(), which would first ask the windows to close.
  QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

}  // namespace dpg::ui
