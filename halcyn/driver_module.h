#pragma once
// The module objects of PvHalcyn, created when the library loads and destroyed
// when it unloads, in one fixed order, and the contexts its subsystems work
// in, lent to them for one call.
#include "autofocus/blind_af.h"
#include "autofocus/selection.h"
#include "autofocus/selection_list.h"
#include "autopatch/patch_download.h"
#include "autopatch/patch_records.h"
#include "autopatch/patch_tables.h"
#include "console_link/console_link.h"
#include "halcyn/folder_settings.h"
#include "halcyn/logs.h"

namespace pv {

// The module object: the auto-focus run with its socket, the console
// connection and the tables of a local patch download.
struct DriverModule {
  explicit DriverModule(DriverLogs& logs);
  AutoFocusRun autoFocus;
  ConsoleLink consoleLink;
  PatchTables patchTables;
};

// Everything the library keeps for its life, constructed in member order at
// load and destroyed in reverse order at unload. Destroying the folder
// settings writes them back to the registry. The logs hold only their paths.
struct ModuleObjects {
  DriverLogs logs;
  PatchList patchList;
  FolderSettings folders;
  DriverModule driverModule{logs};
  SelectionList selectionList;
  PatchFolders patchFolders{[this] { return folders.libraryDir(); },
                            [this] { return folders.workDir(); }};
};

// The module objects while the library is loaded; only valid then.
ModuleObjects& moduleObjects();

// What the subsystems work on.
PatchContext patchContext();
SelectionCarrier selectionCarrier();
inline AutoFocusRun& autoFocusRun() {
  return moduleObjects().driverModule.autoFocus;
}

}  // namespace pv
