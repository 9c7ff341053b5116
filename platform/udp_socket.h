#pragma once
// IPv4 UDP sockets: the receive sockets of the DMX ports and the send sockets
// for MIDI and auto-focus datagrams.
// Every function that can fail returns 0 or the system's error code (errno on
// POSIX, WSAGetLastError() on Windows) and gives its results through
// out-parameters, as the rest of the platform layer does.
#include "platform/socket_types.h"

namespace pv::platform {

// An unbound socket, for sending only. `socket` is kNoSocket on failure.
int udpOpen(SocketHandle& socket);

// A socket bound to `address` (0 = any local address) and `port`; the port may
// be 0 for any free port. Address reuse is not requested, so a port held by
// another program fails here (EADDRINUSE / WSAEADDRINUSE). `socket` is
// kNoSocket on failure.
int udpOpenBound(Ipv4 address, std::uint16_t port, SocketHandle& socket);

// Sends one datagram whole. kNoSocket or a negative length is EBADF / EINVAL
// (WSAENOTSOCK / WSAEINVAL).
int udpSendTo(SocketHandle socket, const void* data, int length, Ipv4 address, std::uint16_t port);

// Receives one datagram of at most `capacity` bytes without waiting: its size
// goes to `length` and its sender's address to `sender`. Nothing waiting is
// EWOULDBLOCK / WSAEWOULDBLOCK. A datagram larger than `capacity` is
// EMSGSIZE / WSAEMSGSIZE: it is then discarded whole (never cut short), and
// only its sender is stored. `length` is 0 on any failure; `sender` is left
// alone on the other failures.
int udpReceiveFrom(SocketHandle socket, void* buffer, int capacity, int& length, Ipv4& sender);

// True for the code of an oversized datagram (EMSGSIZE / WSAEMSGSIZE).
bool isDatagramTooLongError(int code);

// True for the code of a receive that found nothing waiting.
bool isWouldBlockError(int code);

// Waits without time limit until one of `count` sockets (at most 32) is
// readable, or until the waiter is woken. The wait is interruptible from
// another thread by `readWaiterWake`, after which every later wait returns at
// once until the waiter is destroyed.
struct ReadWaiter;
// `waiter` is null on failure.
int readWaiterCreate(ReadWaiter*& waiter);
void readWaiterDestroy(ReadWaiter* waiter);
void readWaiterWake(ReadWaiter* waiter);
// Stores a bit per readable socket (bit p for sockets[p]) in `readyMask`, and
// in `woken` whether the waiter was woken (the mask is then 0). On a failure
// both say nothing is ready.
int readWaiterWait(ReadWaiter* waiter, const SocketHandle* sockets, int count,
                   std::uint32_t& readyMask, bool& woken);

}  // namespace pv::platform
