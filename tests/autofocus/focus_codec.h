#pragma once
// The test's own reading of auto-focus data, written apart from the driver's
// code: a decoder of the escape code and the payload checksum.
#include <cstdint>
#include <optional>
#include <vector>

namespace pvtest {

using Bytes = std::vector<std::uint8_t>;

// Decodes escape-coded data into `channels` levels (zeros where nothing is
// written). Nothing when the data are not a whole sequence of codes or run
// past the channels.
inline std::optional<Bytes> decodeFocusData(const Bytes& data, std::size_t channels) {
  Bytes levels(channels, 0);
  std::size_t out = 0;
  std::size_t in = 0;
  auto put = [&](std::uint8_t level) {
    if (out >= channels)
      return false;
    levels[out++] = level;
    return true;
  };
  while (in < data.size()) {
    std::uint8_t b = data[in++];
    if (b != 0xFE) {
      if (!put(b))
        return std::nullopt;
      continue;
    }
    if (in >= data.size())
      return std::nullopt;
    std::uint8_t k = data[in++];
    std::size_t run = 0;
    if (k == 0xFF) {
      if (!put(0xFE))
        return std::nullopt;
      continue;
    }
    if (k == 0x01) {
      if (in >= data.size())
        return std::nullopt;
      run = 255u + data[in++];
    } else {
      run = k;
    }
    if (out + run > channels)
      return std::nullopt;
    out += run;  // levels are already 0
  }
  return levels;
}

inline std::uint16_t focusChecksumOf(const std::uint8_t* data, std::size_t length) {
  std::uint32_t sum = length % 2 ? data[length - 1] : 0;
  for (std::size_t i = 0; i + 1 < length; i += 2)
    sum += data[i] + 256u * data[i + 1];
  return static_cast<std::uint16_t>(sum);
}

// The most bytes the code may spend on `levels`: a literal each (two for
// 0xFE), one byte for a single zero before a level, at most three per started
// 510 zeros of a longer run, and nothing for zeros at the end.
inline std::size_t encodedLengthBound(const Bytes& levels) {
  std::size_t bound = 0;
  std::size_t zeros = 0;
  for (std::uint8_t level : levels) {
    if (level == 0) {
      ++zeros;
      continue;
    }
    if (zeros == 1)
      bound += 1;
    else if (zeros >= 2 && zeros <= 254)
      bound += 2;
    else if (zeros > 254)
      bound += 3 * ((zeros + 509) / 510);
    zeros = 0;
    bound += level == 0xFE ? 2 : 1;
  }
  return bound;
}

}  // namespace pvtest
