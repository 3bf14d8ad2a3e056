/*
 * Splits a filter at its bars and pairs descriptions with patterns; a last description without a
 * pattern is dropped.
 */
#include "qt_text.h"

namespace dpg::ui {

QStringList NameFilters(const std::string& filter) {
  QStringList parts = ToQt(filter).split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString pattern = parts[i + 1];
    pattern.replace(';', ' ');
    // A description that already shows its pattern stays as it is.
    filters << (parts[i].contains("(" + pattern + ")") ? parts[i]
                                                       : parts[i] + " (" + pattern + ")");
  }
  return filters;
}

}  // namespace dpg::ui
