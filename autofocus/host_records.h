#pragma once
// The records the host passes to the auto-focus entry points, in the
// platform's natural C layout, little-endian: on the 32-bit host every field
// takes 4 bytes. A 64-bit host declaring the same records in plain C gets an
// 8-byte `Type` pointer and 8-byte alignment, so a selection item takes 24
// bytes there; the layout below matches both.
#include <cstddef>
#include <cstdint>

namespace pv {

// One level of a blind auto-focus batch.
struct BlindAFChannelItem {
  std::uint16_t channelOffset;
  std::uint8_t level;
  std::uint8_t unused;  // never read
};

// One selected fixture.
struct BlindAFSelectionItem {
  const char* Type;       // empty text: set type 0, any other text: set type 1
  std::int32_t Spot;      // its low 16 bits are the spot number
  std::int32_t NumParts;  // BlindAFPart records of this item in the parts array
  std::int32_t Status;    // the first item's value chooses the command
};

// One part of a selected fixture; logged only.
struct BlindAFPart {
  std::int32_t AF_ID;
  std::int32_t CtrlChan;
  std::int32_t PortNum;
  std::int32_t DMXChan;
  std::int32_t NumChans;
};

static_assert(sizeof(BlindAFChannelItem) == 4);
static_assert(offsetof(BlindAFChannelItem, level) == 2);
static_assert(sizeof(BlindAFPart) == 20);
static_assert(offsetof(BlindAFPart, NumChans) == 16);
static_assert(offsetof(BlindAFSelectionItem, Spot) == sizeof(const char*));
#if UINTPTR_MAX == 0xFFFFFFFFu
// The 32-bit host's layout.
static_assert(sizeof(BlindAFSelectionItem) == 16);
static_assert(offsetof(BlindAFSelectionItem, Status) == 12);
#else
// A 64-bit host's natural layout: the item is padded to the pointer's alignment.
static_assert(sizeof(BlindAFSelectionItem) == 24);
static_assert(offsetof(BlindAFSelectionItem, Spot) == 8);
static_assert(offsetof(BlindAFSelectionItem, Status) == 16);
#endif

}  // namespace pv
