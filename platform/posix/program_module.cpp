#include "program_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace dpg::posix {
namespace {

// The folder of the running program.
std::string ProgramFolder() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string program(path, static_cast<std::size_t>(length));
  return program.substr(0, program.rfind('/'));
}

std::string LastLoaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

void* OpenProgramModule(const std::string& relative_path, const char* abi_function, const char* abi,
                        std::string& error) {
  const std::string path = ProgramFolder() + "/" + relative_path;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    error = LastLoaderError();
    return nullptr;
  }
  // A module of another build would call into this program wrongly.
  using TModuleAbi = const char* (*)();
  auto module_abi_function = reinterpret_cast<TModuleAbi>(dlsym(module, abi_function));
  const char* module_abi = module_abi_function != nullptr ? module_abi_function() : "none";
  if (std::strcmp(module_abi, abi) != 0) {
    error = path + " is of another build (interface " + module_abi + ", not " + abi + ")";
    return nullptr;
  }
  return module;
}

void* ModuleFunction(void* module, const char* name, std::string& error) {
  void* function = dlsym(module, name);
  if (function == nullptr) error = LastLoaderError();
  return function;
}

}  // namespace dpg::posix
