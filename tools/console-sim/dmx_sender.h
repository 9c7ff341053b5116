#pragma once
// One console's DMX output: per frame one datagram per port, from a socket
// bound to the console's address, to UDP 4097 + port of the driver's host.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket_types.h"
#include "protocol/wire_format.h"

namespace pv::consolesim {

struct DmxSettings {
  platform::Ipv4 host = 0;
  int ports = 16;
  int channels = 512;
  double fps = 44.0;
  bool encoded = false;
};

// Moving levels: a travelling half-wave (zero on one half, so encoded data
// have runs), with a speed and phase of its own for every console and port.
void fillLevels(int consoleIndex, int port, double seconds, std::uint8_t* levels, int count);

// One datagram: the 24-byte header and the data. Encoded data that would not
// fit the 1000 data bytes the driver takes are sent plain instead.
std::vector<std::uint8_t> buildDmxDatagram(int port, const std::uint8_t* levels, int count,
                                           bool encoded);

class DmxSender {
 public:
  DmxSender(int consoleIndex, platform::Ipv4 console, const DmxSettings& settings);
  ~DmxSender();
  DmxSender(const DmxSender&) = delete;
  DmxSender& operator=(const DmxSender&) = delete;

  bool open();
  void sendFrame();
  // "dmx 127.0.0.2 frames=440 datagrams=7040 failed=0"
  std::string statusLine() const;

 private:
  int consoleIndex_;
  platform::Ipv4 console_;
  DmxSettings settings_;
  platform::SocketHandle socket_ = platform::kNoSocket;
  std::vector<std::uint8_t> levels_;
  long long frames_ = 0;
  long long datagrams_ = 0;
  long long failed_ = 0;
};

}  // namespace pv::consolesim
