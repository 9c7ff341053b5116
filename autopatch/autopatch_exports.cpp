// The patch download entry points: thin calls into the download, with the
// module's objects, each run through guarded() so that nothing it throws
// reaches the host.
#include "autopatch/autopatch_exports.h"

#include "autopatch/patch_download.h"
#include "driver_core/driver_module.h"
#include "driver_core/entry_guard.h"

using namespace pv;

namespace {

PatchContext moduleContext() {
  return PatchContext{patchList(), driverModule().patchTables, driverModule().consoleLink,
                      folderSettings()};
}

}  // namespace

void StartPatch(int hdl) {
  guarded([&] {
    if (!driverUsable())
      return;
    PatchContext context = moduleContext();
    startPatch(context, hdl);
  });
}

void SendPatch(const char* Type, int Spot, int NumParts, const PatchPart* parts) {
  guarded([&] {
    if (driverUsable())
      sendPatch(patchList(), Type, Spot, NumParts, parts);
  });
}

void FinishPatch(int hdl) {
  guarded([&] {
    if (!driverUsable())
      return;
    PatchContext context = moduleContext();
    finishPatch(context, hdl);
  });
}

void ClearPatch() {
  guarded([] {
    if (!driverUsable())
      return;
    PatchContext context = moduleContext();
    clearPatch(context);
  });
}
