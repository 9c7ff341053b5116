/*
 * Expands escape-coded level data into a level array. The output position is a 16-bit counter that
 * wraps. Positions at or past levelCount still advance the counter but store nothing.
 */
#include "driver_core/escape_code.h"

#include <algorithm>
#include <cstring>

namespace pv {

void decodeEscapes(unsigned char* levels, int levelCount, const unsigned char* data, int length) {
  std::uint16_t out = 0;
  auto write = [&](unsigned char level) {
    if (out < levelCount)
      levels[out] = level;
    ++out;
  };
  // Zeroes the part of [from, to) that lies inside the levels.
  auto zero = [&](unsigned from, unsigned to) {
    unsigned limit = static_cast<unsigned>(levelCount);
    from = std::min(from, limit);
    to = std::min(to, limit);
    if (from < to)
      std::memset(levels + from, 0, to - from);
  };
  auto skip = [&](unsigned count) {
    unsigned end = out + count;
    zero(out, std::min(end, 0x10000u));
    // A run that crosses 65536 wraps like the position. Out 65530 plus a run of 10 zeroes 65530 to
    // 65536, then 0 to 4, and out becomes 4.
    if (end > 0x10000u)
      zero(0, end - 0x10000u);
    out = static_cast<std::uint16_t>(end);
  };

  int in = 0;
  while (in < length) {
    unsigned char b = data[in];
    if (b != kEscape) {
      write(b);
      in += 1;
      continue;
    }
    if (in + 1 >= length)
      break;
    unsigned char k = data[in + 1];
    if (k == 0xFF) {
      write(kEscape);
      in += 2;
    } else if (k == 0x01) {
      if (in + 2 >= length)
        break;
      // A count byte of 3 gives a run of 258 channels.
      skip(data[in + 2] + 255u);
      in += 3;
    } else {
      skip(k);
      in += 2;
    }
  }
}

}  // namespace pv
