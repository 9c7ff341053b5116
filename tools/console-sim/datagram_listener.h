#pragma once
// A UDP port of a console address whose datagrams are printed, one line each:
// "<tag> <console address> <description>".
#include <cstdint>
#include <string>

#include "platform/socket_types.h"
#include "tools/console-sim/event_loop.h"

namespace pv::consolesim {

class DatagramListener {
 public:
  using Describe = std::string (*)(const std::uint8_t* datagram, int size);

  DatagramListener(EventLoop& loop, platform::Ipv4 console, std::uint16_t port, std::string tag,
                   Describe describe)
      : loop_(loop), console_(console), port_(port), tag_(std::move(tag)), describe_(describe) {}
  ~DatagramListener();
  DatagramListener(const DatagramListener&) = delete;
  DatagramListener& operator=(const DatagramListener&) = delete;

  // Binds the port on the console's address and starts printing.
  bool open();
  std::uint16_t port() const { return port_; }

 private:
  void onReadable();

  EventLoop& loop_;
  platform::Ipv4 console_;
  std::uint16_t port_;
  std::string tag_;
  Describe describe_;
  platform::SocketHandle socket_ = platform::kNoSocket;
};

}  // namespace pv::consolesim
