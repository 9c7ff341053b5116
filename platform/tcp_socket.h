#pragma once
// Outgoing IPv4 TCP connections, for the console connection.
// Every function that can fail returns 0 or the system's error code (errno on
// POSIX, WSAGetLastError() on Windows); results come through out-parameters.
// A wait that runs out is ETIMEDOUT / WSAETIMEDOUT.
#include <cstddef>

#include "platform/socket_types.h"

namespace pv::platform {

// Connects to address:port, waiting at most `timeoutMs` milliseconds. A
// refusal is the system's code for it (ECONNREFUSED / WSAECONNREFUSED).
// `socket` is kNoSocket on failure. The socket never raises a signal on a
// broken pipe.
int tcpConnect(Ipv4 address, std::uint16_t port, int timeoutMs, SocketHandle& socket);

// Sends all `length` bytes, waiting at most `timeoutMs` for the peer to take
// them each time it takes nothing more.
int tcpSendAll(SocketHandle socket, const void* data, std::size_t length, int timeoutMs);

// Reads and drops what the peer has sent, without waiting for more, and stops
// after `maxBytes` bytes or `maxMs` milliseconds even while more keeps coming.
// `dropped` counts the bytes dropped. A peer that has closed the connection
// is ECONNRESET / WSAECONNRESET.
int tcpDrainIncoming(SocketHandle socket, std::size_t maxBytes, int maxMs, std::size_t& dropped);

// For tools and tests: a listening socket on address:port (port 0 = any).
int tcpListen(Ipv4 address, std::uint16_t port, SocketHandle& listener);
// Accepts one connection; waits at most `timeoutMs` (-1 = without limit).
int tcpAccept(SocketHandle listener, int timeoutMs, SocketHandle& socket);
// Receives up to `capacity` bytes, waiting at most `timeoutMs` (-1 = without
// limit); `received` is the count, 0 when the peer closed.
int tcpReceive(SocketHandle socket, void* buffer, int capacity, int timeoutMs, int& received);

}  // namespace pv::platform
