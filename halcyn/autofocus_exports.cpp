// The auto-focus entry points: thin calls into the run and the selection,
// each run through entryPoint() so that it is inert while the library is
// unusable and nothing it throws reaches the host.
// Results other than FinishBlindAF's carry no status; all are 0.
#include "driver_core/entry_points.h"

#include "autofocus/blind_af.h"
#include "autofocus/selection.h"
#include "driver_core/entry_guard.h"
#include "halcyn/driver_module.h"

using namespace pv;

int PV_CALL StartBlindAF(int hdl) {
  entryPoint([&] { autoFocusRun().start(hdl); });
  return 0;
}

int PV_CALL SetBlindAFChannelData(int hdl, int port, int count, const BlindAFChannelItem* items) {
  entryPoint([&] { autoFocusRun().setChannelData(hdl, port, count, items); });
  return 0;
}

int PV_CALL SendSpot(int hdl, int port, int spot) {
  entryPoint([&] { autoFocusRun().sendSpot(hdl, port, spot); });
  return 0;
}

int PV_CALL SendStartChannel(int hdl, int port, int startChannel) {
  entryPoint([&] { autoFocusRun().sendStartChannel(hdl, port, startChannel); });
  return 0;
}

int PV_CALL FinishBlindAF(int hdl) {
  entryPoint([&] { autoFocusRun().finish(hdl); });
  return 0;
}

int PV_CALL ClearBlindAF() {
  entryPoint([] { autoFocusRun().clear(); });
  return 0;
}

void PV_CALL SendBlindAFSelection(int hdl, int count, const BlindAFSelectionItem* items,
                                  const BlindAFPart* parts) {
  entryPoint([&] {
    sendBlindAFSelection(moduleObjects().selectionList, selectionCarrier(), hdl, count, items,
                         parts);
  });
}

PV_AUTOFOCUS_ENTRY_POINTS(PV_CHECK_ENTRY_POINT)
