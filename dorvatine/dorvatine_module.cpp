// pvdorvatine has no start work of its own. Its exit hook stops the receiver
// and releases whatever the host left bound, so that the receiver thread never
// runs on in a library that is being unmapped.
#include "driver_core/console_table.h"
#include "driver_core/dmx_receiver.h"
#include "driver_core/library_state.h"
#include "platform/library_hooks.h"

namespace pv {

bool driverUsable() {
  return true;
}

bool libraryStart() {
  return true;
}

void libraryExit(bool processEnding) {
  if (processEnding)
    return;
  shutDownSockets();
  releaseEverything();
}

}  // namespace pv
