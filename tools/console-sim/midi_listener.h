#pragma once
// The MIDI datagrams a console receives on UDP 1350, as console-sim prints them:
//   midi 127.0.0.2 size=13 data=90 3c 7f
#include <cstdint>
#include <string>

namespace pv::consolesim {

inline constexpr std::uint16_t kMidiPort = 1350;
inline constexpr int kMidiHeaderBytes = 10;

// "size=13 data=90 3c 7f"; adds "received=N" when the size field disagrees
// with the bytes that arrived.
std::string describeMidiDatagram(const std::uint8_t* datagram, int size);

}  // namespace pv::consolesim
