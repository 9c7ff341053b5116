/*
 * Implements both halves of the 0xFE escape code. decodeEscapes walks the encoded bytes and writes
 * literals and zero runs into a fixed-size level buffer through a 16-bit output position that
 * wraps. encodeEscapes counts consecutive zero levels and hands each run to writeZeros only when a
 * non-zero level ends it, so zeros at the end produce no bytes.
 */
#include "protocol/escape_code.h"

#include <algorithm>
#include <cstring>

namespace pv {

int decodeEscapes(unsigned char* levels, int levelCount, const unsigned char* data, int length) {
  // out is 16-bit so it wraps after 65535 as the sender's counter does, while covered counts the
  // same steps as an int without the wrap.
  std::uint16_t out = 0;
  int covered = 0;
  auto write = [&](unsigned char level) {
    if (out < levelCount)
      levels[out] = level;
    ++out;
    ++covered;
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
    // A run that crosses 65536 is zeroed in two parts: out 65530 with count 10 zeroes 65530 to
    // 65535 and then 0 to 3 (each clipped to levelCount), leaves out at 4 and adds 10 to covered.
    zero(out, std::min(end, 0x10000u));
    if (end > 0x10000u)
      zero(0, end - 0x10000u);
    out = static_cast<std::uint16_t>(end);
    covered += static_cast<int>(count);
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
      // n 0 covers 255 channels and n 0xFF covers 510.
      skip(data[in + 2] + 255u);
      in += 3;
    } else {
      skip(k);
      in += 2;
    }
  }
  return covered;
}

namespace {

constexpr int kShortRunMax = 254;  // 0xFE k; 0xFE 0xFF is the literal 0xFE
constexpr int kLongRunBase = 255;  // 0xFE 0x01 n covers n + 255
constexpr int kLongRunMax = 510;

// Writes `zeros` zero levels that a non-zero level follows.
int writeZeros(int zeros, unsigned char* output) {
  int written = 0;
  if (zeros > kLongRunMax) {
    // The block count keeps the remainder between 1 and 510, never 0: 1020 zeros give one block
    // and a remainder of 510 (0xFE 0x01 0xFF), 1021 give two blocks and a remainder of 1.
    int blocks = (zeros - (kLongRunMax + 1)) / kLongRunMax + 1;
    for (int i = 0; i < blocks; ++i) {
      output[written++] = kEscape;
      output[written++] = 0x01;
      output[written++] = 0xFF;
    }
    zeros -= kLongRunMax * blocks;
  }
  if (zeros >= 2) {
    output[written++] = kEscape;
    if (zeros > kShortRunMax) {
      output[written++] = 0x01;
      zeros -= kLongRunBase;
    }
    output[written++] = static_cast<unsigned char>(zeros);
  } else if (zeros == 1) {
    // 0xFE 0x01 opens a long run, so one zero goes as a level.
    output[written++] = 0x00;
  }
  return written;
}

}  // namespace

int encodeEscapes(const unsigned char* levels, int levelCount, unsigned char* output) {
  int written = 0;
  int zeros = 0;
  for (int i = 0; i < levelCount; ++i) {
    unsigned char level = levels[i];
    if (level == 0) {
      ++zeros;
      continue;
    }
    // Pending zeros are flushed only here, before a non-zero level, which is why zeros at the end
    // are never written.
    written += writeZeros(zeros, output + written);
    zeros = 0;
    output[written++] = level;
    if (level == kEscape)
      output[written++] = 0xFF;
  }
  return written;
}

}  // namespace pv
