// Linux: the desktop module holds the converter window's view.
#include "converter_view.h"

namespace dpg::ui {

void ProvideConverterView(TWidgetSet&) {}

}  // namespace dpg::ui
