#pragma once
// The selection being sent: one 32-bit entry per selected item, the spot
// number in the high 16 bits and the set type (0 or 1) in the low 16 bits,
// and the kind of selection message being built. A module object; empty
// between calls.
#include <cstdint>
#include <vector>

namespace pv {

struct SelectionList {
  std::vector<std::uint32_t> entries;
  std::uint8_t kind = 0;
};

}  // namespace pv
