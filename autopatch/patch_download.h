#pragma once
// The patch download: StartPatch, SendPatch, FinishPatch and ClearPatch, on
// the link route (console messages) or the local route (the console
// software's patch tables written here), chosen at every call by whether the
// console connection's last open succeeded.
#include <cstdint>

#include "autopatch/patch_folders.h"
#include "autopatch/patch_records.h"
#include "autopatch/patch_tables.h"
#include "console_link/console_link.h"
#include "tables_util/text_log.h"

namespace pv {

// What the download works on: module objects, lent for one call.
struct PatchContext {
  PatchList& patchList;
  PatchTables& tables;
  ConsoleLink& link;
  const PatchFolders& folders;
  TextLog& log;  // the auto-patch log
};

void startPatch(PatchContext& context, int hdl);
// Records one item. A null type is the empty type; a null `parts` or a
// NumParts below 1 records an entry without parts.
void sendPatch(PatchList& patchList, const char* type, std::int32_t spot, std::int32_t numParts,
               const PatchPart* parts);
void finishPatch(PatchContext& context, int hdl);
void clearPatch(PatchContext& context);

// True when `a` is delivered before `b`: every dimmer channel before every
// spot, channels by the control channel of their first part, spots by spot.
bool comparePatchEntries(const PatchEntry& a, const PatchEntry& b);

}  // namespace pv
