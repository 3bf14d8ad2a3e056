// Texts between the programs (UTF-8) and Qt.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

namespace dpg::ui {

inline QString ToQt(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string FromQt(const QString& text) { return text.toUtf8().toStdString(); }

// "description|pattern;pattern|..." as Qt's name filters "description (pattern pattern)".
QStringList NameFilters(const std::string& filter);

}  // namespace dpg::ui
