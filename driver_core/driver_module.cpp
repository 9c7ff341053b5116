// Load and unload of PvHalcyn.
#include "driver_core/driver_module.h"

#include <atomic>
#include <new>

#include "driver_core/console_table.h"
#include "driver_core/dmx_receiver.h"
#include "driver_core/exports.h"
#include "platform/library_hooks.h"
#include "platform/message_box.h"
#include "platform/udp_socket.h"

namespace pv {
namespace {

// The module objects live in static storage that the hooks below construct and
// destroy explicitly, never in the order static destructors happen to run.
alignas(ModuleObjects) unsigned char storage[sizeof(ModuleObjects)];
ModuleObjects* objects = nullptr;
std::atomic<bool> started{false};
bool socketsStarted = false;

void openLinkForConsole(std::uint32_t address) {
  driverModule().consoleLink.openTo(address);
}
void closeLink() {
  driverModule().consoleLink.close();
}

// Resets the driver state, starts the socket library and creates the
// auto-focus socket. A failure is shown to the user and fails the start.
bool startHook() {
  resetReceiverState();
  resetConsoleTable();
  if (!platform::socketLibraryStart()) {
    platform::messageBoxShow(nullptr, "Windows sockets initialization failed.");
    return false;
  }
  socketsStarted = true;
  driverModule().focusSocket = platform::udpOpenBound(0, 0);
  if (driverModule().focusSocket == platform::kNoSocket) {
    platform::messageBoxShow(nullptr, "IDS_SOCKET_CREATE_FAILED");
    return false;
  }
  setConsoleLinkHooks({openLinkForConsole, closeLink});
  return true;
}

// Closes the console connection, releases every bound console (and a
// detection still running), which stops the receiver, and stops the socket
// library.
void exitHook() {
  closeLink();
  releaseEverything();
  setConsoleLinkHooks({});
  platform::socketClose(driverModule().focusSocket);
  driverModule().focusSocket = platform::kNoSocket;
  if (socketsStarted)
    platform::socketLibraryStop();
  socketsStarted = false;
}

}  // namespace

ModuleObjects& moduleObjects() {
  return *objects;
}

bool driverUsable() {
  return started.load(std::memory_order_acquire);
}

bool libraryStart() {
  objects = new (storage) ModuleObjects;
  bool ok = startHook();
  started.store(ok, std::memory_order_release);
  return ok;
}

void libraryExit(bool processEnding) {
  if (!objects)
    return;
  started.store(false, std::memory_order_release);
  if (!processEnding)
    exitHook();
  objects->~ModuleObjects();
  objects = nullptr;
}

}  // namespace pv
