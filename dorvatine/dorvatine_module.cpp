// pvdorvatine has no start or exit work of its own beyond the core's: the
// exit stops the receiver and releases whatever the host left bound, so that
// the receiver thread never runs on in a library that is being unmapped.
#include "driver_core/connections.h"
#include "driver_core/library_state.h"
#include "platform/library_hooks.h"

namespace pv {

bool driverUsable() {
  return true;
}

bool libraryStart() {
  coreStart();
  return true;
}

void libraryExit(bool processEnding) {
  coreExit(processEnding);
}

}  // namespace pv
