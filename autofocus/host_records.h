#pragma once
// The records the host passes to the auto-focus entry points. Their layouts
// are fixed by the 32-bit host: 4-byte fields, packed to 4 bytes, little-endian.
// Built for a 64-bit process (tests and tools), the `Type` pointer of a
// selection item takes 8 bytes and the item 20; everything else is the same.
#include <cstddef>
#include <cstdint>

namespace pv {

#pragma pack(push, 4)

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

#pragma pack(pop)

static_assert(sizeof(BlindAFChannelItem) == 4);
static_assert(offsetof(BlindAFChannelItem, level) == 2);
static_assert(sizeof(BlindAFPart) == 20);
static_assert(offsetof(BlindAFPart, NumChans) == 16);
static_assert(sizeof(BlindAFSelectionItem) == sizeof(const char*) + 12);
static_assert(offsetof(BlindAFSelectionItem, Spot) == sizeof(const char*));
#if UINTPTR_MAX == 0xFFFFFFFFu
// The host's own layout.
static_assert(sizeof(BlindAFSelectionItem) == 16);
static_assert(offsetof(BlindAFSelectionItem, Status) == 12);
#endif

}  // namespace pv
