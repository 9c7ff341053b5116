#include "tools/console-sim/focus_listener.h"

#include <cstdio>

#include "driver_core/escape_code.h"

namespace pv::consolesim {
namespace {

unsigned read16(const std::uint8_t* at) {
  return at[0] | (at[1] << 8);
}

// The 16-bit wrapping sum: the last byte when the length is odd, plus each
// little-endian word from the start.
unsigned checksumOf(const std::uint8_t* data, int length) {
  unsigned sum = (length % 2 == 1) ? data[length - 1] : 0;
  for (int i = 0; i + 1 < length; i += 2)
    sum += read16(data + i);
  return sum & 0xFFFF;
}

std::string hex16(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
  return text;
}

std::string nonZeroLevels(const std::uint8_t* levels, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (levels[i] == 0)
      continue;
    if (!text.empty())
      text += ' ';
    text += std::to_string(i + 1) + ":" + std::to_string(levels[i]);
  }
  return text;
}

}  // namespace

std::string describeFocusDatagram(const std::uint8_t* datagram, int size) {
  if (size < kFocusHeaderBytes)
    return "short received=" + std::to_string(size);
  bool encoded = datagram[5] == 1;
  int length = static_cast<int>(read16(datagram + 6));
  int present = size - kFocusHeaderBytes;
  int data = length < present ? length : present;
  const std::uint8_t* payload = datagram + kFocusHeaderBytes;

  unsigned sent = read16(datagram + 21);
  unsigned computed = checksumOf(payload, data);
  std::string text = "seq=" + std::to_string(read16(datagram + 2)) +
                     " port=" + std::to_string(datagram[9]) + (encoded ? " encoded" : " plain") +
                     " length=" + std::to_string(length);
  if (length != present)
    text += " received=" + std::to_string(size);
  text += sent == computed ? std::string(" checksum=ok")
                           : " checksum=bad(sent=" + hex16(sent) + ",data=" + hex16(computed) + ")";

  std::uint8_t levels[kFocusLevels] = {};
  if (encoded) {
    pv::decodeEscapes(levels, kFocusLevels, payload, data);
  } else {
    for (int i = 0; i < data && i < kFocusLevels; ++i)
      levels[i] = payload[i];
  }
  return text + " levels=" + nonZeroLevels(levels, kFocusLevels);
}

}  // namespace pv::consolesim
