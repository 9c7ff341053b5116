// The auto-focus entry points: thin calls into the run and the selection,
// each run through guarded() so that nothing it throws reaches the host.
// Results other than FinishBlindAF's carry no status; all are 0.
#include "autofocus/autofocus_exports.h"

#include "autofocus/blind_af.h"
#include "autofocus/selection.h"
#include "driver_core/driver_module.h"
#include "driver_core/entry_guard.h"

using namespace pv;

int StartBlindAF(int hdl) {
  guarded([&] {
    if (driverUsable())
      startBlindAF(hdl);
  });
  return 0;
}

int SetBlindAFChannelData(int hdl, int port, int count, const BlindAFChannelItem* items) {
  guarded([&] {
    if (driverUsable())
      setBlindAFChannelData(hdl, port, count, items);
  });
  return 0;
}

int SendSpot(int hdl, int port, int spot) {
  guarded([&] {
    if (driverUsable())
      sendSpot(hdl, port, spot);
  });
  return 0;
}

int SendStartChannel(int hdl, int port, int startChannel) {
  guarded([&] {
    if (driverUsable())
      sendStartChannel(hdl, port, startChannel);
  });
  return 0;
}

int FinishBlindAF(int hdl) {
  guarded([&] {
    if (driverUsable())
      finishBlindAF(hdl);
  });
  return 0;
}

int ClearBlindAF() {
  guarded([] {
    if (driverUsable())
      clearBlindAF();
  });
  return 0;
}

void SendBlindAFSelection(int hdl, int count, const BlindAFSelectionItem* items,
                          const BlindAFPart* parts) {
  guarded([&] {
    if (driverUsable())
      sendBlindAFSelection(selectionList(), driverModule().consoleLink, hdl, count, items, parts);
  });
}
