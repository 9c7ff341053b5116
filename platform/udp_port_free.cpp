// Whether a UDP port is free, the same on every system: a bind that succeeds.
#include "platform/socket_owners.h"
#include "platform/udp_socket.h"

namespace pv::platform {

bool udpPortFree(std::uint16_t port) {
  SocketHandle socket = udpOpenBound(0, port);
  if (socket == kNoSocket)
    return false;
  socketClose(socket);
  return true;
}

}  // namespace pv::platform
