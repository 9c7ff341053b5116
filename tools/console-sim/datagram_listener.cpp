/*
 * Prints each datagram that arrives on one console's UDP port. open binds the socket and registers
 * onReadable with the event loop. Each call then receives one datagram and prints it through the
 * describe function given at construction.
 */
#include "tools/console-sim/datagram_listener.h"

#include "platform/ipv4_text.h"
#include "platform/udp_socket.h"
#include "tools/common/output.h"

namespace pv::consolesim {

// Only an opened socket was ever watched, so only that one is unwatched.
DatagramListener::~DatagramListener() {
  if (socket_ != platform::kNoSocket)
    loop_.unwatch(socket_);
  platform::socketClose(socket_);
}

bool DatagramListener::open() {
  if (platform::udpOpenBound(console_, port_, socket_) != 0)
    return false;
  loop_.watch(socket_, [this] { onReadable(); });
  return true;
}

void DatagramListener::onReadable() {
  std::uint8_t datagram[2048];
  platform::Ipv4 sender = 0;
  int size = 0;
  int error = platform::udpReceiveFrom(socket_, datagram, sizeof datagram, size, sender);
  std::string prefix = tag_ + " " + platform::ipv4Text(console_) + " ";
  // A failed receive still prints a line, with the same tag and address prefix.
  if (error != 0) {
    tools::printLine(prefix + "unreadable datagram");
    return;
  }
  tools::printLine(prefix + describe_(datagram, size));
}

}  // namespace pv::consolesim
