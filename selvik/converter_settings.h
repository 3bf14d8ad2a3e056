// The converter window's settings: each stands for one console option of
// selvik and holds that option's value, so that the window and the console
// make the same file of the same choices.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "convert.h"
#include "options.h"
#include "ui_converter.h"

namespace dpg::selvik {

// The settings, in the order the window shows them.
const std::vector<ui::TSettingDesign>& ConverterSettings();

// Stored values made whole: every setting has a value (its default where
// none was kept, or where a kept choice is no longer offered), and keys that
// are no setting are dropped.
ui::TSettingValues CompleteSettings(const ui::TSettingValues& stored);

// The console's arguments for the values: {"--fps", "15", "--mono", ...};
// settings left empty or unchecked are left out, and so are those that
// only count with another one, while that one is off (the loudness without
// normalizing, the thumbnail of a version other than DPG4).
std::vector<std::string> SettingArguments(const ui::TSettingValues& values);

// What a run of the window takes from the settings, read from their
// arguments exactly as the console reads its command line.
struct TWindowOptions {
  TCommandLine command_line;  // the arguments as parsed, without operands
  TConvertOptions convert;
  int jobs = 1;
};

// Fails with EUsageError, as the console would, for a bad value or
// settings that exclude each other.
TWindowOptions WindowOptionsOf(const ui::TSettingValues& values);

}  // namespace dpg::selvik
