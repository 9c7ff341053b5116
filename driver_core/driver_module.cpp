// Load and unload of PvHalcyn.
#include "driver_core/driver_module.h"

#include <atomic>
#include <new>

#include "driver_core/console_table.h"
#include "driver_core/dmx_receiver.h"
#include "driver_core/exports.h"
#include "platform/library_hooks.h"
#include "platform/udp_socket.h"

namespace pv {
namespace {

// The module objects live in static storage that is constructed and destroyed
// explicitly by the hooks below, never by the order of static destructors.
alignas(DriverModule) unsigned char moduleStorage[sizeof(DriverModule)];
DriverModule* module = nullptr;
std::atomic<bool> started{false};

void openLinkForConsole(std::uint32_t address) {
  module->consoleLink.openTo(address);
}
void closeLink() {
  module->consoleLink.close();
}

}  // namespace

DriverModule& driverModule() {
  return *module;
}

bool driverUsable() {
  return started.load(std::memory_order_acquire);
}

bool libraryStart() {
  module = new (moduleStorage) DriverModule;
  resetReceiverState();
  resetConsoleTable();
  if (!platform::socketLibraryStart())
    return false;
  module->focusSocket = platform::udpOpenBound(0, 0);
  if (module->focusSocket == platform::kNoSocket)
    return false;
  setConsoleLinkHooks({openLinkForConsole, closeLink});
  started.store(true, std::memory_order_release);
  return true;
}

void libraryExit() {
  if (!module)
    return;
  if (started.exchange(false)) {
    module->consoleLink.close();
    releaseEverything();
    platform::socketLibraryStop();
  }
  setConsoleLinkHooks({});
  platform::socketClose(module->focusSocket);
  module->~DriverModule();
  module = nullptr;
}

}  // namespace pv
