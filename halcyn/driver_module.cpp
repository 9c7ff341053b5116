// Load and unload of PvHalcyn.
#include "halcyn/driver_module.h"

#include <atomic>
#include <new>

#include "driver_core/connections.h"
#include "driver_core/library_state.h"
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

DriverModule& driverModule() {
  return objects->driverModule;
}

void openLinkForConsole(std::uint32_t address) {
  driverModule().consoleLink.openTo(address);
}
void closeLink() {
  driverModule().consoleLink.close();
}

// The address of the console bound under a handle: a handle that names no
// bound console must not reach the console table's entries.
bool boundConsoleAddress(int hdl, std::uint32_t& address) {
  ConsoleEntry* entry = driverCore().table.boundEntry(hdl);
  if (!entry)
    return false;
  address = entry->address.load();
  return true;
}

// Starts the socket library and creates the auto-focus socket (the core is
// started already). A failure is shown to the user and fails the start.
bool startHook() {
  if (platform::socketLibraryStart() != 0) {
    platform::messageBoxShow(nullptr, "Windows sockets initialization failed.");
    return false;
  }
  socketsStarted = true;
  if (!driverModule().autoFocus.openSocket()) {
    platform::messageBoxShow(nullptr, "IDS_SOCKET_CREATE_FAILED");
    return false;
  }
  driverCore().linkHooks = {openLinkForConsole, closeLink};
  return true;
}

// Closes the auto-focus socket and stops the socket library (the core has
// exited already: the console connection closed, the receiver stopped).
void exitHook() {
  driverModule().autoFocus.closeSocket();
  if (socketsStarted)
    platform::socketLibraryStop();
  socketsStarted = false;
}

}  // namespace

DriverModule::DriverModule(DriverLogs& logs) : autoFocus(logs.focus, boundConsoleAddress) {}

ModuleObjects& moduleObjects() {
  return *objects;
}

PatchContext patchContext() {
  ModuleObjects& m = *objects;
  return PatchContext{m.patchList, m.driverModule.patchTables, m.driverModule.consoleLink,
                      m.patchFolders, m.logs.patch};
}

SelectionCarrier selectionCarrier() {
  return SelectionCarrier{objects->driverModule.consoleLink, objects->logs.focus};
}

bool driverUsable() {
  return started.load(std::memory_order_acquire);
}

// Nothing may escape into the platform's loader: a start that throws (out
// of memory) is a failed start.
bool libraryStart() {
  try {
    objects = new (storage) ModuleObjects;
    coreStart();
    bool ok = startHook();
    started.store(ok, std::memory_order_release);
    return ok;
  } catch (...) {
    return false;
  }
}

// The module objects are destroyed in every case, so the folder settings are
// written back; a module that had to pin itself (see SocketSet::shutDown) is torn
// down all the same and starts afresh if the loader starts it again.
void libraryExit(bool processEnding) {
  if (!objects)
    return;
  try {
    started.store(false, std::memory_order_release);
    coreExit(processEnding);
    if (!processEnding)
      exitHook();
    objects->~ModuleObjects();
  } catch (...) {
    // What could not be written back is lost; the unload goes on.
  }
  objects = nullptr;
}

}  // namespace pv
