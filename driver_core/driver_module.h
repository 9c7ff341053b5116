#pragma once
// The module objects of PvHalcyn, created when the library loads and destroyed
// when it unloads, in one fixed order.
#include "autofocus/selection_list.h"
#include "console_link/console_link.h"
#include "driver_core/folder_settings.h"
#include "platform/socket_types.h"

namespace pv {

// The module object: the auto-focus socket and the console connection.
struct DriverModule {
  platform::SocketHandle focusSocket = platform::kNoSocket;
  ConsoleLink consoleLink;
};

// Everything the library keeps for its life, constructed in member order at
// load and destroyed in reverse order at unload. Destroying the folder
// settings writes them back to the registry.
struct ModuleObjects {
  FolderSettings folders;
  DriverModule driverModule;
  SelectionList selectionList;
};

// The module objects while the library is loaded; only valid then.
ModuleObjects& moduleObjects();
inline DriverModule& driverModule() {
  return moduleObjects().driverModule;
}
inline FolderSettings& folderSettings() {
  return moduleObjects().folders;
}
inline SelectionList& selectionList() {
  return moduleObjects().selectionList;
}

}  // namespace pv
