// What brelund says of itself on the command line.
#pragma once

#include "ui_select.h"

namespace dpg::brelund {

ui::TProgramInfo ProgramInfo();

}  // namespace dpg::brelund
