#pragma once
// The host's patch records and the driver's recorded copies of them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pv {

// One DMX part of a patched item, as the host lays it out: four signed 32-bit
// little-endian fields, 16 bytes, no padding.
#pragma pack(push, 1)
struct PatchPart {
  std::int32_t CtrlChan;  // console control channel; the fixture number of a dimmer channel
  std::int32_t PortNum;   // DMX port, from 0
  std::int32_t DMXChan;   // first DMX channel of the part within the port, from 0
  std::int32_t NumChans;  // logged and forwarded only
};
#pragma pack(pop)
static_assert(sizeof(PatchPart) == 16);
static_assert(offsetof(PatchPart, CtrlChan) == 0 && offsetof(PatchPart, PortNum) == 4 &&
              offsetof(PatchPart, DMXChan) == 8 && offsetof(PatchPart, NumChans) == 12);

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
