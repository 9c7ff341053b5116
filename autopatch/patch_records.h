#pragma once
// The host's patch records and the driver's recorded copies of them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pvdriver/host_api.h"

namespace pv {

// One DMX part of a patched item, as the host lays it out (16 bytes).
using PatchPart = ::PvPatchPart;

// One recorded SendPatch call. Typed entries are spots; an entry with an empty
// type is a dimmer channel.
struct PatchEntry {
  std::string type;
  std::int32_t spot = 0;
  std::vector<PatchPart> parts;

  bool typed() const { return !type.empty(); }
  std::int32_t numParts() const { return static_cast<std::int32_t>(parts.size()); }
};

// The entries recorded since the last FinishPatch, in call order.
using PatchList = std::vector<std::unique_ptr<PatchEntry>>;

}  // namespace pv
