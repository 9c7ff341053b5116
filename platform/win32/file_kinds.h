#pragma once
// What a directory entry is, from its attributes and reparse tag, as the
// Windows file layer reports it (entryKind, listFolder). Apart so that the
// rule can be checked where no reparse point can be made (Wine).
#include <windows.h>

#include "platform/files.h"

namespace pv::platform {

// Only symbolic links and junctions are links. `reparseTag` counts only with
// FILE_ATTRIBUTE_REPARSE_POINT, as in a directory listing.
EntryKind kindOfAttributes(DWORD attributes, DWORD reparseTag);

}  // namespace pv::platform
