#pragma once
// The auto-focus entry points of PvHalcyn, found by the host by plain name.
#include "autofocus/host_records.h"
#include "driver_core/exports.h"

PV_EXPORT int StartBlindAF(int hdl);
PV_EXPORT int SetBlindAFChannelData(int hdl, int port, int count,
                                    const pv::BlindAFChannelItem* items);
PV_EXPORT int SendSpot(int hdl, int port, int spot);
PV_EXPORT int SendStartChannel(int hdl, int port, int startChannel);
PV_EXPORT int FinishBlindAF(int hdl);
PV_EXPORT int ClearBlindAF();
PV_EXPORT void SendBlindAFSelection(int hdl, int count, const pv::BlindAFSelectionItem* items,
                                    const pv::BlindAFPart* parts);
