// Runs the driver's start and exit hooks when the shared library is loaded and
// unloaded (dlopen/dlclose, or process start and end).
#include "platform/library_hooks.h"

namespace {
__attribute__((constructor)) void onLoad() {
  (void)pv::libraryStart();
}
// At process end the receiver thread still runs here, so it is stopped just
// as at an unload.
__attribute__((destructor)) void onUnload() {
  pv::libraryExit(false);
}
}  // namespace
