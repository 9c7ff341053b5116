/*
 * Sizes a buffer for the worst case the driver's encoder reports, encodes into it, and shrinks it
 * to the length actually written.
 */
#include "tools/console-sim/escape_encoder.h"

#include "protocol/escape_code.h"

namespace pv::consolesim {

std::vector<std::uint8_t> encodeEscapes(const std::uint8_t* levels, int count) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(pv::maxEncodedBytes(count)));
  int length = pv::encodeEscapes(levels, count, out.data());
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace pv::consolesim
