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

// Closes the console connection, stops the receiver and closes its sockets,
// releases every bound console (and a detection still running), and stops the
// socket library. Returns false when the receiver could not be confirmed
// ended: the module then stays mapped (pinned), and keeps its socket library
// and auto-focus socket for the host's next use of it.
bool exitHook() {
  closeLink();
  bool receiverEnded = shutDownSockets();
  releaseEverything();
  if (!receiverEnded)
    return false;
  setConsoleLinkHooks({});
  platform::socketClose(driverModule().focusSocket);
  driverModule().focusSocket = platform::kNoSocket;
  if (socketsStarted)
    platform::socketLibraryStop();
  socketsStarted = false;
  return true;
}

}  // namespace

ModuleObjects& moduleObjects() {
  return *objects;
}

bool driverUsable() {
  return started.load(std::memory_order_acquire);
}

// Nothing may escape into the platform's loader: a start that throws (out
// of memory) is a failed start.
bool libraryStart() {
  try {
    objects = new (storage) ModuleObjects;
    bool ok = startHook();
    started.store(ok, std::memory_order_release);
    return ok;
  } catch (...) {
    return false;
  }
}

// A module that pinned itself is never unloaded and gets no new start: the
// host's next load finds it as it is now, so it stays usable, with nothing
// bound, and only writes its folder settings back.
void libraryExit(bool processEnding) {
  if (!objects)
    return;
  try {
    if (!processEnding && !exitHook() && started.load()) {
      objects->folders.writeBack();
      return;
    }
    started.store(false, std::memory_order_release);
    objects->~ModuleObjects();
  } catch (...) {
    // What could not be written back is lost; the unload goes on.
  }
  objects = nullptr;
}

}  // namespace pv
