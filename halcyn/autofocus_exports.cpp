// The auto-focus entry points: thin calls into the run and the selection,
// each run through guarded() so that nothing it throws reaches the host.
// Results other than FinishBlindAF's carry no status; all are 0.
#include "driver_core/entry_points.h"

#include "autofocus/blind_af.h"
#include "autofocus/selection.h"
#include "driver_core/entry_guard.h"
#include "driver_core/library_state.h"
#include "halcyn/driver_module.h"

using namespace pv;

int PV_CALL StartBlindAF(int hdl) {
  guarded([&] {
    if (driverUsable())
      autoFocusRun().start(hdl);
  });
  return 0;
}

int PV_CALL SetBlindAFChannelData(int hdl, int port, int count, const BlindAFChannelItem* items) {
  guarded([&] {
    if (driverUsable())
      autoFocusRun().setChannelData(hdl, port, count, items);
  });
  return 0;
}

int PV_CALL SendSpot(int hdl, int port, int spot) {
  guarded([&] {
    if (driverUsable())
      autoFocusRun().sendSpot(hdl, port, spot);
  });
  return 0;
}

int PV_CALL SendStartChannel(int hdl, int port, int startChannel) {
  guarded([&] {
    if (driverUsable())
      autoFocusRun().sendStartChannel(hdl, port, startChannel);
  });
  return 0;
}

int PV_CALL FinishBlindAF(int hdl) {
  guarded([&] {
    if (driverUsable())
      autoFocusRun().finish(hdl);
  });
  return 0;
}

int PV_CALL ClearBlindAF() {
  guarded([] {
    if (driverUsable())
      autoFocusRun().clear();
  });
  return 0;
}

void PV_CALL SendBlindAFSelection(int hdl, int count, const BlindAFSelectionItem* items,
                                  const BlindAFPart* parts) {
  guarded([&] {
    if (driverUsable())
      sendBlindAFSelection(moduleObjects().selectionList, selectionCarrier(), hdl, count, items,
                           parts);
  });
}

PV_AUTOFOCUS_ENTRY_POINTS(PV_CHECK_ENTRY_POINT)
