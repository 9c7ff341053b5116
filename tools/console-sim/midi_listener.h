#pragma once
// The MIDI datagrams a console receives on UDP 1350, as console-sim prints them:
//   midi 127.0.0.2 size=13 data=90 3c 7f
#include <cstdint>
#include <string>
#include "protocol/wire_format.h"

namespace pv::consolesim {

// "size=13 data=90 3c 7f"; adds "received=N" when the size field disagrees
// with the bytes that arrived.
std::string describeMidiDatagram(const std::uint8_t* datagram, int size);

}  // namespace pv::consolesim
