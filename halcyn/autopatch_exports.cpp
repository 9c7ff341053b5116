// The patch download entry points: thin calls into the download, with the
// module's objects, each run through entryPoint() so that it is inert while
// the library is unusable and nothing it throws reaches the host.
#include "driver_core/entry_points.h"

#include "autopatch/patch_download.h"
#include "driver_core/entry_guard.h"
#include "halcyn/driver_module.h"

using namespace pv;

void PV_CALL StartPatch(int hdl) {
  entryPoint([&] {
    PatchContext context = patchContext();
    startPatch(context, hdl);
  });
}

void PV_CALL SendPatch(const char* Type, int Spot, int NumParts, const PatchPart* parts) {
  entryPoint([&] { sendPatch(moduleObjects().patchList, Type, Spot, NumParts, parts); });
}

void PV_CALL FinishPatch(int hdl) {
  entryPoint([&] {
    PatchContext context = patchContext();
    finishPatch(context, hdl);
  });
}

void PV_CALL ClearPatch() {
  entryPoint([] {
    PatchContext context = patchContext();
    clearPatch(context);
  });
}

PV_PATCH_ENTRY_POINTS(PV_CHECK_ENTRY_POINT)
