#include "driver_core/midi.h"

#include <cstring>

#include "driver_core/driver_config.h"
#include "driver_core/driver_core.h"
#include "platform/byte_order.h"
#include "platform/udp_socket.h"

namespace pv {
inline namespace PV_CONFIGURATION {

int sendMidi(int handle, int length, const unsigned char* message) {
  DriverCore& core = driverCore();
  ConsoleEntry* entry = core.table.entryForHandle(handle);
  if (!entry)
    return -1;
  // A released console's address is stale: whoever holds it now is not ours.
  if (entry->useCount.load() <= 0)
    return 0;
  if (length < 0 || length > kMaxMidiMessage || (length > 0 && !message))
    return -1;

  unsigned char datagram[kMidiHeaderBytes + kMaxMidiMessage] = {};
  int size = length + kMidiHeaderBytes;
  writeLe16(datagram, static_cast<std::uint16_t>(size));
  if (length > 0)
    std::memcpy(datagram + kMidiHeaderBytes, message, static_cast<size_t>(length));

  if (kMidiHoldsBackZeroMarker && length > kMidiHoldBackOffset &&
      message[kMidiHoldBackOffset] == kMidiHoldBackMarker)
    return 0;

  // A datagram goes out whole or not at all.
  if (platform::udpSendTo(core.sockets.sendSocket(), datagram, size, entry->address.load(),
                          kMidiPort) != 0)
    return -1;
  return size;
}

}  // namespace PV_CONFIGURATION
}  // namespace pv
