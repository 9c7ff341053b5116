#pragma once
// The patch download entry points of PvHalcyn, found by the host by plain
// name. None returns a value.
#include "autopatch/patch_records.h"
#include "driver_core/exports.h"

PV_EXPORT void StartPatch(int hdl);
PV_EXPORT void SendPatch(const char* Type, int Spot, int NumParts, const pv::PatchPart* parts);
PV_EXPORT void FinishPatch(int hdl);
PV_EXPORT void ClearPatch();
