// The names of the hidden temporary files that outputs are written to
// before they take their own names: "." and the program's name, "-", 10
// random characters and ".tmp" (".selvik-0a1b2c3d4e.tmp").
#pragma once

#include <string>
#include <string_view>

namespace dpg {

// The program whose temporaries are made from now on ("korvan" until it
// is set): set once at start, before any thread is made.
void SetTempNameProgram(std::string_view program);

std::string RandomTempName();
// True for the temporaries of any of the programs that write files, so that
// each program's clean-up removes what another one left.
bool IsTempName(std::string_view name);

}  // namespace dpg
