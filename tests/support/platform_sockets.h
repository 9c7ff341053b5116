#pragma once
// The platform's sockets for tests that only need them to work: a socket, or
// a count, and kNoSocket or -1 when the call failed. The platform tests check
// the calls' own results.
#include <cstdint>

#include "platform/tcp_socket.h"
#include "platform/udp_socket.h"

namespace pvtest {

// A UDP socket bound to address:port (0 = any); kNoSocket when that fails.
inline pv::platform::SocketHandle boundUdp(std::uint32_t address, std::uint16_t port) {
  pv::platform::SocketHandle socket = pv::platform::kNoSocket;
  pv::platform::udpOpenBound(address, port, socket);
  return socket;
}

// The size of one datagram received without waiting, or -1 when none was
// (nothing waiting, or one larger than `capacity`).
inline int receiveNow(pv::platform::SocketHandle socket, void* buffer, int capacity) {
  int size = 0;
  std::uint32_t sender = 0;
  return pv::platform::udpReceiveFrom(socket, buffer, capacity, size, sender) == 0 ? size : -1;
}

inline pv::platform::SocketHandle tcpListening(std::uint32_t address, std::uint16_t port) {
  pv::platform::SocketHandle listener = pv::platform::kNoSocket;
  pv::platform::tcpListen(address, port, listener);
  return listener;
}

inline pv::platform::SocketHandle tcpAccepted(pv::platform::SocketHandle listener, int timeoutMs) {
  pv::platform::SocketHandle socket = pv::platform::kNoSocket;
  pv::platform::tcpAccept(listener, timeoutMs, socket);
  return socket;
}

inline int tcpReceived(pv::platform::SocketHandle socket, void* buffer, int capacity,
                       int timeoutMs) {
  int received = 0;
  return pv::platform::tcpReceive(socket, buffer, capacity, timeoutMs, received) == 0 ? received
                                                                                      : -1;
}

}  // namespace pvtest
