// A module of the programs' own as another build would have made it (the
// desktop widget set's or the encoder's): its interface does not match, so
// the programs must not call it.
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) void* dpg_create_qt_widget_set(int*, char**) {
  std::abort();
}

extern "C" __attribute__((visibility("default"))) const char* dpg_qt_module_abi() {
  return "0.0-stale";
}

extern "C" __attribute__((visibility("default"))) const void* dpg_encoder_functions() {
  std::abort();
}

extern "C" __attribute__((visibility("default"))) const char* dpg_encoder_module_abi() {
  return "0.0-stale";
}
