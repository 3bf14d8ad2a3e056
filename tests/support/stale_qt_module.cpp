// A desktop module as another build would have made it: its interface does
// not match, so the programs must not call it.
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) void* dpg_create_qt_widget_set(int*, char**) {
  std::abort();
}

extern "C" __attribute__((visibility("default"))) const char* dpg_qt_module_abi() {
  return "0.0-stale";
}
