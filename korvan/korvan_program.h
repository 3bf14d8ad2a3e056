// What korvan says of itself on the command line.
#pragma once

#include "ui_select.h"

namespace dpg::korvan {

ui::TProgramInfo ProgramInfo();

}  // namespace dpg::korvan
