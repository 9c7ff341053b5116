#pragma once
// The module objects of PvHalcyn, created when the library loads and destroyed
// when it unloads, in one fixed order.
#include "autofocus/selection_list.h"
#include "autopatch/patch_records.h"
#include "autopatch/patch_tables.h"
#include "console_link/console_link.h"
#include "driver_core/folder_settings.h"
#include "platform/socket_types.h"

namespace pv {

// The module object: the auto-focus socket, the console connection and the
// tables of a local patch download.
struct DriverModule {
  platform::SocketHandle focusSocket = platform::kNoSocket;
  ConsoleLink consoleLink;
  PatchTables patchTables;
};

// Everything the library keeps for its life, constructed in member order at
// load and destroyed in reverse order at unload. Destroying the folder
// settings writes them back to the registry.
struct ModuleObjects {
  PatchList patchList;
  FolderSettings folders;
  DriverModule driverModule;
  SelectionList selectionList;
};

// The module objects while the library is loaded; only valid then.
ModuleObjects& moduleObjects();
inline PatchList& patchList() {
  return moduleObjects().patchList;
}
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
