#pragma once
// console-sim's DMX data use the driver's own escape encoder
// (protocol/escape_code.h, beside the decoder); this returns its output as
// a vector. Zero levels at the end are left out; a single zero is sent as
// itself.
#include <cstdint>
#include <vector>

namespace pv::consolesim {

std::vector<std::uint8_t> encodeEscapes(const std::uint8_t* levels, int count);

}  // namespace pv::consolesim
