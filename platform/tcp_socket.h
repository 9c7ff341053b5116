#pragma once
// Outgoing IPv4 TCP connections, for the console connection.
#include <cstddef>

#include "platform/socket_types.h"

namespace pv::platform {

// Connects to address:port, waiting at most `timeoutMs` milliseconds.
// kNoSocket on failure. The socket never raises a signal on a broken pipe.
SocketHandle tcpConnect(Ipv4 address, std::uint16_t port, int timeoutMs);

// Sends all `length` bytes, waiting at most `timeoutMs` for the peer to take
// them. Returns false on any failure (closed, reset, timed out).
bool tcpSendAll(SocketHandle socket, const void* data, std::size_t length, int timeoutMs);

// Reads and drops what the peer has sent, without waiting for more, and stops
// after `maxBytes` bytes or `maxMs` milliseconds even while more keeps coming.
// Returns the number of bytes dropped, or -1 when the peer has closed the
// connection or it failed.
int tcpDrainIncoming(SocketHandle socket, std::size_t maxBytes, int maxMs);

// For tools and tests: a listening socket on address:port (port 0 = any).
SocketHandle tcpListen(Ipv4 address, std::uint16_t port);
// Accepts one connection; waits at most `timeoutMs` (-1 = without limit).
SocketHandle tcpAccept(SocketHandle listener, int timeoutMs);
// Receives up to `capacity` bytes, waiting at most `timeoutMs` (-1 = without
// limit). Returns the count, 0 when the peer closed, -1 on failure or timeout.
int tcpReceive(SocketHandle socket, void* buffer, int capacity, int timeoutMs);

}  // namespace pv::platform
