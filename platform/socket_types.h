#pragma once
// Socket handle shared by the UDP and TCP headers. On POSIX it holds a file
// descriptor, on Windows a SOCKET; either fits in an intptr_t.
// Every function that can fail returns 0 or the system's error code (errno on
// POSIX, WSAGetLastError() on Windows); results come through out-parameters.
#include <cstdint>

namespace pv::platform {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// IPv4 addresses are passed in network byte order, first octet in the lowest byte,
// exactly as a socket address holds them.
using Ipv4 = std::uint32_t;

// The address as one number whose order is the order of the dotted texts
// (first octet most significant), for sorting.
constexpr std::uint32_t ipv4SortKey(Ipv4 address) {
  return ((address & 0xFFu) << 24) | (((address >> 8) & 0xFFu) << 16) |
         (((address >> 16) & 0xFFu) << 8) | ((address >> 24) & 0xFFu);
}

// Starts and stops the operating system's socket library (a no-op on POSIX).
// A library without version 2.2 is WSAVERNOTSUPPORTED.
int socketLibraryStart();
void socketLibraryStop();

void socketClose(SocketHandle socket);

// Waits at most `timeoutMs` until one of `count` sockets (UDP, or TCP
// listening or connected) is readable, has a connection waiting, or failed;
// sets readable[i] for each such socket and stores in `readyCount` how many
// are set: 0 when the time ran out or a signal ended the wait (not a failure).
int socketsWaitReadable(const SocketHandle* sockets, int count, int timeoutMs, bool* readable,
                        int& readyCount);

// The local port a socket is bound to; 0 on failure.
int socketLocalPort(SocketHandle socket, std::uint16_t& port);

// Builds an address from its four octets, a.b.c.d.
constexpr Ipv4 ipv4FromOctets(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a & 0xFFu) | ((b & 0xFFu) << 8) | ((c & 0xFFu) << 16) | ((d & 0xFFu) << 24);
}

}  // namespace pv::platform
