// Whether a UDP port is free, the same on every system: a bind that succeeds.
#include "platform/socket_owners.h"
#include "platform/udp_socket.h"

namespace pv::platform {

bool udpPortFree(std::uint16_t port) {
  SocketHandle socket = kNoSocket;
  if (udpOpenBound(0, port, socket) != 0)
    return false;
  socketClose(socket);
  return true;
}

}  // namespace pv::platform
