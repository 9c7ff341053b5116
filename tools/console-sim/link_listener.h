#pragma once
// Plays the console software on TCP 1100 of a console's address: accepts the
// driver's connections and prints every message frame that arrives:
//   link 127.0.0.2 connected
//   link 127.0.0.2 LinkCopyData u32=31 u32=38 bytes[38]=...
//   link 127.0.0.2 closed
#include <cstdint>
#include <list>
#include <vector>

#include "platform/socket_types.h"
#include "protocol/wire_format.h"
#include "tools/console-sim/event_loop.h"

namespace pv::consolesim {

class LinkListener {
 public:
  LinkListener(EventLoop& loop, platform::Ipv4 console) : loop_(loop), console_(console) {}
  ~LinkListener();
  LinkListener(const LinkListener&) = delete;
  LinkListener& operator=(const LinkListener&) = delete;

  bool open();

 private:
  struct Connection {
    platform::SocketHandle socket;
    std::vector<std::uint8_t> pending;  // bytes of a frame not yet complete
  };

  void onConnection();
  void onData(Connection& connection);
  // Prints every complete frame in `pending`; false when the stream is malformed.
  bool printFrames(Connection& connection);
  void closeConnection(Connection& connection, const char* why);
  void print(const std::string& text) const;

  EventLoop& loop_;
  platform::Ipv4 console_;
  platform::SocketHandle listener_ = platform::kNoSocket;
  std::list<Connection> connections_;  // a list: handlers keep references
};

}  // namespace pv::consolesim
