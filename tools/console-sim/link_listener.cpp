/*
 * Accepts TCP connections on a console's address and prints each console frame they carry. Each
 * accepted socket gets an onData watch, and received bytes collect in that connection's pending
 * buffer. printFrames decodes as many whole frames as the buffer holds. A closed peer, a receive
 * error or a malformed frame ends the connection through closeConnection.
 */
#include "tools/console-sim/link_listener.h"

#include "ndk/ndk_frame.h"
#include "platform/ipv4_text.h"
#include "platform/tcp_socket.h"
#include "tools/common/output.h"
#include "tools/console-sim/link_format.h"

namespace pv::consolesim {

LinkListener::~LinkListener() {
  for (auto& c : connections_) {
    loop_.unwatch(c.socket);
    platform::socketClose(c.socket);
  }
  if (listener_ != platform::kNoSocket)
    loop_.unwatch(listener_);
  platform::socketClose(listener_);
}

bool LinkListener::open() {
  if (platform::tcpListen(console_, kConsoleSoftwarePort, listener_) != 0)
    return false;
  loop_.watch(listener_, [this] { onConnection(); });
  return true;
}

void LinkListener::print(const std::string& text) const {
  tools::printLine("link " + platform::ipv4Text(console_) + " " + text);
}

void LinkListener::onConnection() {
  platform::SocketHandle socket = platform::kNoSocket;
  if (platform::tcpAccept(listener_, 0, socket) != 0)
    return;
  Connection& connection = connections_.emplace_back(Connection{socket, {}});
  // The handler keeps a reference to this element, so the container must keep elements in place
  // while others are added or removed.
  loop_.watch(socket, [this, &connection] { onData(connection); });
  print("connected");
}

void LinkListener::onData(Connection& connection) {
  std::uint8_t buffer[65536];
  int received = 0;
  if (platform::tcpReceive(connection.socket, buffer, sizeof buffer, 0, received) != 0 ||
      received == 0) {
    closeConnection(connection, "closed");
    return;
  }
  // Bytes of an incomplete frame stay pending until later data complete it.
  connection.pending.insert(connection.pending.end(), buffer, buffer + received);
  if (!printFrames(connection))
    closeConnection(connection, "malformed frame, closed");
}

bool LinkListener::printFrames(Connection& connection) {
  std::size_t offset = 0;
  for (;;) {
    ndk::Frame frame;
    std::size_t consumed = 0;
    auto result = ndk::decodeFrame(connection.pending.data() + offset,
                                   connection.pending.size() - offset, frame, consumed);
    if (result == ndk::DecodeResult::kMalformed)
      return false;
    if (result == ndk::DecodeResult::kNeedMore)
      break;
    print(describeFrame(frame));
    offset += consumed;
  }
  // Only fully decoded frames are dropped from the front; after a malformed frame nothing is
  // erased, because the connection is then closed.
  connection.pending.erase(connection.pending.begin(),
                           connection.pending.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

void LinkListener::closeConnection(Connection& connection, const char* why) {
  loop_.unwatch(connection.socket);
  platform::socketClose(connection.socket);
  print(why);
  // Matched by address, since a connection has no other identity; afterwards the reference passed
  // in is dangling, so callers return at once.
  connections_.remove_if([&](const Connection& c) { return &c == &connection; });
}

}  // namespace pv::consolesim
