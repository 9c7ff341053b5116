#pragma once
// The module objects of PvHalcyn, created when the library loads and destroyed
// when it unloads, in one fixed order.
#include "console_link/console_link.h"
#include "platform/socket_types.h"

namespace pv {

struct DriverModule {
  platform::SocketHandle focusSocket = platform::kNoSocket;
  ConsoleLink consoleLink;
};

// The module while the library is loaded and started; only valid then.
DriverModule& driverModule();

}  // namespace pv
