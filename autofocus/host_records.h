#pragma once
// The records the host passes to the auto-focus entry points, in the
// platform's natural C layout as the host interface declares them (and checks
// on both pointer sizes).
#include "pvdriver/host_api.h"

namespace pv {

using BlindAFChannelItem = ::PvBlindAFChannelItem;
using BlindAFSelectionItem = ::PvBlindAFSelectionItem;
using BlindAFPart = ::PvBlindAFPart;

}  // namespace pv
