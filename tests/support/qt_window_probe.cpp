// Loaded into a Qt program with LD_PRELOAD by the desktop tests, it writes
// what the program's windows show to the file named by WINDOW_PROBE_FILE,
// again whenever that changes, so that a script that drives the windows
// with xdotool can read them back as a person reads the screen.  The
// programs carry nothing for it.
//
// One line per fact, "NAME.FIELD VALUE", for every visible control that has
// a name (objectName):
//   NAME.text      a label's, button's or edit field's text, a combo box's
//                  current item, a slider's value, a message box's question
//   NAME.enabled   0 or 1
//   NAME.rect      X,Y,W,H on the screen, in the screen's pixels
//   NAME.rows      a list's row count, then NAME.row<i> with its columns'
//                  texts separated by " | ", and NAME.current
//   focus          the name of the control that has the keyboard focus
//   window         each visible window's title, with "modal" after a tab
//                  for a modal one
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

namespace {

constexpr int kIntervalMs = 100;

QString OneLine(QString text) { return text.replace('\n', ' '); }

QString ControlText(const QWidget* widget) {
  if (auto* box = qobject_cast<const QMessageBox*>(widget)) return box->text();
  if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
  if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
  if (auto* slider = qobject_cast<const QAbstractSlider*>(widget))
    return QString::number(slider->value());
  return {};
}

void DescribeRows(QStringList& lines, const QString& name, const QAbstractItemView* view) {
  const QAbstractItemModel* model = view->model();
  if (model == nullptr) return;
  lines << QString("%1.rows %2").arg(name).arg(model->rowCount());
  for (int row = 0; row < model->rowCount(); ++row) {
    QStringList cells;
    for (int column = 0; column < model->columnCount(); ++column)
      cells << model->index(row, column).data(Qt::DisplayRole).toString();
    lines << QString("%1.row%2 %3").arg(name).arg(row).arg(OneLine(cells.join(" | ")));
  }
  lines << QString("%1.current %2").arg(name).arg(view->currentIndex().row());
}

void DescribeControl(QStringList& lines, const QWidget* widget) {
  const QString name = widget->objectName();
  const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
  const qreal ratio = widget->devicePixelRatioF();
  lines << QString("%1.text %2").arg(name, OneLine(ControlText(widget)))
        << QString("%1.enabled %2").arg(name).arg(widget->isEnabled() ? 1 : 0)
        << QString("%1.rect %2,%3,%4,%5")
               .arg(name)
               .arg(qRound(origin.x() * ratio))
               .arg(qRound(origin.y() * ratio))
               .arg(qRound(widget->width() * ratio))
               .arg(qRound(widget->height() * ratio));
  if (auto* view = qobject_cast<const QAbstractItemView*>(widget)) DescribeRows(lines, name, view);
}

QString Describe() {
  QStringList lines;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    lines << QString("window %1%2").arg(OneLine(window->windowTitle()),
                                         window->isModal() ? "\tmodal" : "");
    if (qobject_cast<QMessageBox*>(window) != nullptr)
      lines << QString("messagebox.text %1").arg(OneLine(ControlText(window)));
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      if (!widget->objectName().isEmpty() && !widget->objectName().startsWith("qt_") &&
          widget->isVisible())
        DescribeControl(lines, widget);
    }
  }
  const QWidget* focus = QApplication::focusWidget();
  lines << QString("focus %1").arg(focus != nullptr ? focus->objectName() : QString());
  return lines.join('\n') + '\n';
}

void WriteWhenChanged(const QString& path) {
  static QString written;
  const QString now = Describe();
  if (now == written) return;
  QSaveFile file(path);  // a reader never sees half of it
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(now.toUtf8());
  if (file.commit()) written = now;
}

void StartProbe() {
  const QString path = qEnvironmentVariable("WINDOW_PROBE_FILE");
  if (path.isEmpty() || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, [path] { WriteWhenChanged(path); });
  timer->start(kIntervalMs);
}

// Runs when the program makes its application object: the probe starts
// once the application is complete.
void ProbeApplication() {
  QMetaObject::invokeMethod(QCoreApplication::instance(), &StartProbe, Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(ProbeApplication)
