// Libraries of the program's own that it loads only when a run needs them
// (the desktop widget set, the encoder), so that a run that needs neither
// starts without loading them and all they depend on.
#pragma once

#include <string>

namespace dpg::posix {

// Opens the library at relative_path from the running program's folder,
// for the life of the process, and checks that it was built with this
// program: its function abi_function answers abi.  Null, with the reason in
// error, when it cannot be opened or is of another build.
void* OpenProgramModule(const std::string& relative_path, const char* abi_function, const char* abi,
                        std::string& error);

// The function `name` of an opened module, or null with the reason in error.
void* ModuleFunction(void* module, const char* name, std::string& error);

}  // namespace dpg::posix
