/*
 * Turns one datagram from UDP 1350 into printed text: the little-endian size field read from its
 * first two bytes, the bytes after the header in hex, and the received count when the two differ.
 */
#include "tools/console-sim/midi_listener.h"

#include "platform/byte_order.h"
#include "tools/common/hex_text.h"

namespace pv::consolesim {

std::string describeMidiDatagram(const std::uint8_t* datagram, int size) {
  // Fewer than two bytes cannot hold the size field.
  if (size < 2)
    return "short received=" + std::to_string(size);
  int sizeField = readLe16(datagram);
  std::string text = "size=" + std::to_string(sizeField) + " data=";
  if (size > kMidiHeaderBytes) {
    text += tools::hexBytes(datagram + kMidiHeaderBytes,
                            static_cast<std::size_t>(size - kMidiHeaderBytes), " ");
  }
  if (sizeField != size)
    text += " received=" + std::to_string(size);
  return text;
}

}  // namespace pv::consolesim
