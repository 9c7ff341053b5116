#pragma once
// Encodes levels with the 0xFE escape code that the driver decodes:
//   b (not 0xFE)   one level b
//   0xFE 0xFF      one level 0xFE
//   0xFE k         k channels at level 0 (k = 2..254)
//   0xFE 0x01 n    n + 255 channels at level 0 (255..510)
// Zero levels at the end are left out; a single zero is sent as itself.
#include <cstdint>
#include <vector>

namespace pv::consolesim {

std::vector<std::uint8_t> encodeEscapes(const std::uint8_t* levels, int count);

}  // namespace pv::consolesim
