#pragma once
// One console's DMX output: per frame one datagram per port, from a socket
// bound to the console's address, to UDP 4097 + port of the driver's host.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket_types.h"
#include "protocol/wire_format.h"

namespace pv::consolesim {

// What the levels do: `wave` a travelling half-wave (zero on one half, so
// encoded data have runs) with a speed and phase of its own for every console
// and port; `still` every channel at 0; `chase` one channel at a time at
// full, moving on kChaseStepsPerSecond times a second.
enum class Pattern { Wave, Still, Chase };
inline constexpr double kChaseStepsPerSecond = 4.0;

// `--level PORT:FIRST-LAST=VALUE`: channels (from 1) held at a level over the
// pattern.
struct LevelHold {
  int port = 0;
  int first = 1;
  int last = 1;
  std::uint8_t value = 0;
};

struct DmxSettings {
  platform::Ipv4 host = 0;
  int ports = 16;
  int channels = 512;
  double fps = 44.0;
  bool encoded = false;
  Pattern pattern = Pattern::Wave;
  std::vector<LevelHold> holds;
};

// The pattern's levels of one port at a time, then the holds of that port.
void fillLevels(int consoleIndex, int port, double seconds, std::uint8_t* levels, int count,
                Pattern pattern = Pattern::Wave, const std::vector<LevelHold>& holds = {});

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
