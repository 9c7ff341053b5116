#pragma once
// Listens on UDP 1350 of a console's address and prints each MIDI datagram:
//   midi 127.0.0.2 size=13 data=90 3c 7f
#include <cstdint>
#include <string>

#include "platform/socket_types.h"
#include "tools/console-sim/event_loop.h"

namespace pv::consolesim {

inline constexpr std::uint16_t kMidiPort = 1350;
inline constexpr int kMidiHeaderBytes = 10;

// "size=13 data=90 3c 7f"; adds "received=N" when the size field disagrees
// with the bytes that arrived.
std::string describeMidiDatagram(const std::uint8_t* datagram, int size);

class MidiListener {
 public:
  MidiListener(EventLoop& loop, platform::Ipv4 console) : loop_(loop), console_(console) {}
  ~MidiListener();
  MidiListener(const MidiListener&) = delete;
  MidiListener& operator=(const MidiListener&) = delete;

  bool open();

 private:
  void onReadable();

  EventLoop& loop_;
  platform::Ipv4 console_;
  platform::SocketHandle socket_ = platform::kNoSocket;
};

}  // namespace pv::consolesim
