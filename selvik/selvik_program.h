// What selvik says of itself on the command line.
#pragma once

#include "ui_select.h"

namespace dpg::selvik {

ui::TProgramInfo ProgramInfo();

}  // namespace dpg::selvik
