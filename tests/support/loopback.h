#pragma once
// Loopback peers for driver tests: consoles that send DMX datagrams from
// 127.0.0.x, and helpers to wait for what the receiver thread does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp_socket.h"
#include "support/host_records.h"
#include "support/platform_sockets.h"
#include "support/time_scale.h"

namespace pvtest {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t loopback(unsigned host) {
  return pv::platform::ipv4FromOctets(127, 0, 0, host);
}

// Waits until `done` holds, at most `seconds` stretched by the tests' time
// factor; false on time-out.
inline bool eventually(const std::function<bool()>& done, double seconds = 3.0) {
  auto end =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(scaledSeconds(seconds));
  while (std::chrono::steady_clock::now() < end) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// Datagrams the kernel dropped, in this network namespace, at the UDP sockets
// bound to local `port` because their queue was full (the last column of
// /proc/net/udp). A receiver that falls behind on a loaded machine loses
// datagrams there; a test that demands what was sent to it checks this.
inline std::uint64_t kernelDrops(std::uint16_t port) {
  std::uint64_t drops = 0;
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, word;
    fields >> slot >> local;
    std::size_t colon = local.find(':');
    if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port)
      continue;
    while (fields >> word) {
    }
    drops += std::stoull(word);
  }
  return drops;
}

// A DMX datagram: 24-byte header, then the data.
inline Bytes dmxDatagram(const Bytes& data, int lengthField = -1, bool encoded = false) {
  Bytes d(24, 0);
  unsigned length = lengthField < 0 ? static_cast<unsigned>(data.size()) : unsigned(lengthField);
  d[5] = encoded ? 1 : 0;
  d[6] = length & 0xFF;
  d[7] = (length >> 8) & 0xFF;
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

inline Bytes ramp(int count, int start = 1) {
  Bytes levels(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    levels[static_cast<std::size_t>(i)] = std::uint8_t(start + i);
  return levels;
}

// A console on 127.0.0.<host> sending to the driver's receive ports.
class Console {
 public:
  explicit Console(unsigned host) : address_(loopback(host)) {
    EXPECT_EQ(pv::platform::udpOpenBound(address_, 0, socket_), 0) << "bind 127.0.0." << host;
  }
  ~Console() { pv::platform::socketClose(socket_); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  std::uint32_t address() const { return address_; }

  void sendRaw(int port, const Bytes& datagram) const {
    EXPECT_EQ(pv::platform::udpSendTo(socket_, datagram.data(), int(datagram.size()), loopback(1),
                                      std::uint16_t(4097 + port)),
              0);
  }
  void send(int port, const Bytes& levels) const { sendRaw(port, dmxDatagram(levels)); }

  // A descriptor for this console, as a detection would have produced it.
  DeviceDescriptor descriptor() const {
    DeviceDescriptor d{};
    std::memcpy(d.driverName, kDriverName, kDriverNameBytes);
    std::memcpy(d.address, &address_, 4);
    return d;
  }

 private:
  std::uint32_t address_;
  pv::platform::SocketHandle socket_;
};

// A host-side device list with room for 40 records.
struct HostDeviceList {
  alignas(4) unsigned char bytes[4 + 358 * 40] = {};
  DeviceList* list() { return reinterpret_cast<DeviceList*>(bytes); }
  int count() { return list()->count; }
  DeviceDescriptor& record(int n) { return *deviceRecord(list(), n); }
};

}  // namespace pvtest
