#include "program_module.h"

#include <dlfcn.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace dpg::posix {
namespace {

// The folder of the running program, absolute, or empty when it cannot
// be told (no /proc, and a program started by a relative name whose
// folder is gone); reason says why then.  A module is never looked for
// relative to the current folder.
std::string ProgramFolder(std::string& reason) {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) return std::filesystem::path(std::string(path, std::size_t(length))).parent_path();
  reason = std::string("/proc/self/exe: ") + std::strerror(errno);
  // The name the program was started by, as the kernel was given it.
  const char* started_as = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (started_as == nullptr) return {};
  char* absolute = realpath(started_as, nullptr);
  if (absolute == nullptr) return {};
  std::string folder = std::filesystem::path(absolute).parent_path();
  std::free(absolute);
  return folder;
}

std::string LastLoaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

void* OpenProgramModule(const std::string& relative_path, const char* abi_function, const char* abi,
                        std::string& error) {
  std::string reason;
  const std::string folder = ProgramFolder(reason);
  if (folder.empty()) {
    error = "the program's folder is unknown (" + reason + ")";
    return nullptr;
  }
  const std::string path = (std::filesystem::path(folder) / relative_path).lexically_normal();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    error = LastLoaderError();
    return nullptr;
  }
  // A module of another build would call into this program wrongly.
  using TModuleAbi = const char* (*)();
  auto module_abi_function = reinterpret_cast<TModuleAbi>(dlsym(module, abi_function));
  const std::string module_abi = module_abi_function != nullptr ? module_abi_function() : "none";
  if (module_abi != abi) {
    error = path + " is of another build (interface " + module_abi + ", not " + abi + ")";
    // Closed, so that the right one put in its place is loaded next time.
    dlclose(module);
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
