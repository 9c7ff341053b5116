#pragma once
// The branding entry points of PvHalcyn, found by the host by plain name.
#include "driver_core/exports.h"
#include "platform/bitmap.h"

// Types 1 (tag) and 4 (support text): stores a text that stays valid while
// the library is loaded and returns 1. Any other type: 0, `text` untouched.
PV_EXPORT int GetBrandingString(int type, const char** text);
// Types 2 (welcome) and 3 (mode bar): stores the bitmap loaded from the host's
// folder (null when it cannot be loaded; the caller owns it) and the type's
// colour, and returns 1. Any other type: 0, both outputs untouched.
PV_EXPORT int GetBrandingBitmap(int type, pv::platform::BitmapHandle* bitmap, int* colour);
