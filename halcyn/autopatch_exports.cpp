// The patch download entry points: thin calls into the download, with the
// module's objects, each run through guarded() so that nothing it throws
// reaches the host.
#include "halcyn/autopatch_exports.h"

#include "autopatch/patch_download.h"
#include "driver_core/entry_guard.h"
#include "halcyn/driver_module.h"

using namespace pv;

void StartPatch(int hdl) {
  guarded([&] {
    if (!driverUsable())
      return;
    PatchContext context = patchContext();
    startPatch(context, hdl);
  });
}

void SendPatch(const char* Type, int Spot, int NumParts, const PatchPart* parts) {
  guarded([&] {
    if (driverUsable())
      sendPatch(moduleObjects().patchList, Type, Spot, NumParts, parts);
  });
}

void FinishPatch(int hdl) {
  guarded([&] {
    if (!driverUsable())
      return;
    PatchContext context = patchContext();
    finishPatch(context, hdl);
  });
}

void ClearPatch() {
  guarded([] {
    if (!driverUsable())
      return;
    PatchContext context = patchContext();
    clearPatch(context);
  });
}
