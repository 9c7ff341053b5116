/*
 * Turns a received auto-focus datagram into one text line. It reads the header fields and checks
 * the checksum over the data bytes actually present. It then decodes the levels, escape-coded or
 * plain, into a zeroed array and lists the non-zero ones.
 */
#include "tools/console-sim/focus_listener.h"

#include <cstdio>

#include "platform/byte_order.h"
#include "protocol/escape_code.h"

namespace pv::consolesim {
namespace {

// The 16-bit wrapping sum: the last byte when the length is odd, plus each
// little-endian word from the start.
unsigned checksumOf(const std::uint8_t* data, int length) {
  // For the bytes 01 02 03, the odd last byte gives 3 and the word 0x0201 is added to it, giving
  // 0x0204.
  unsigned sum = (length % 2 == 1) ? data[length - 1] : 0;
  for (int i = 0; i + 1 < length; i += 2)
    sum += readLe16(data + i);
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
    // Channels count from 1, so a level of 9 at index 3 prints as 4:9.
    text += std::to_string(i + 1) + ":" + std::to_string(levels[i]);
  }
  return text;
}

}  // namespace

std::string describeFocusDatagram(const std::uint8_t* datagram, int size) {
  if (size < kDatagramHeaderBytes)
    return "short received=" + std::to_string(size);
  bool encoded = datagram[kEncodingOffset] == kEncodedData;
  int length = static_cast<int>(readLe16(datagram + kLengthOffset));
  int present = size - kDatagramHeaderBytes;
  // Only bytes that are both announced and received are checksummed and decoded, so a datagram
  // shorter than its length field is read only as far as it goes.
  int data = length < present ? length : present;
  const std::uint8_t* payload = datagram + kDatagramHeaderBytes;

  unsigned sent = readLe16(datagram + kChecksumOffset);
  unsigned computed = checksumOf(payload, data);
  std::string text = "seq=" + std::to_string(readLe16(datagram + kSequenceOffset)) +
                     " port=" + std::to_string(datagram[kDmxPortOffset]) +
                     (encoded ? " encoded" : " plain") + " length=" + std::to_string(length);
  if (length != present)
    text += " received=" + std::to_string(size);
  text += sent == computed ? std::string(" checksum=ok")
                           : " checksum=bad(sent=" + hex16(sent) + ",data=" + hex16(computed) + ")";

  // Zeroed, so channels the data do not reach count as 0 and are left out of the list.
  std::uint8_t levels[kMaxLevels] = {};
  if (encoded) {
    pv::decodeEscapes(levels, kMaxLevels, payload, data);
  } else {
    for (int i = 0; i < data && i < kMaxLevels; ++i)
      levels[i] = payload[i];
  }
  return text + " levels=" + nonZeroLevels(levels, kMaxLevels);
}

}  // namespace pv::consolesim
