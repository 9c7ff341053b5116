#pragma once
// IPv4 UDP sockets: the receive sockets of the DMX ports and the send sockets
// for MIDI and auto-focus datagrams.
#include "platform/socket_types.h"

namespace pv::platform {

// An unbound socket, for sending only. kNoSocket on failure.
SocketHandle udpOpen();

// A socket bound to `address` (0 = any local address) and `port`; the port may
// be 0 for any free port. Address reuse is not requested, so a port held by
// another program fails here. kNoSocket on failure.
SocketHandle udpOpenBound(Ipv4 address, std::uint16_t port);

// Sends one datagram; the number of bytes sent, or -1.
int udpSendTo(SocketHandle socket, const void* data, int length, Ipv4 address, std::uint16_t port);

// Receives one datagram of at most `capacity` bytes and its sender's address.
// Returns the number of bytes, -1 when the receive failed, or
// kDatagramTooLong when the datagram was larger than `capacity`: it is then
// discarded whole (never cut short) and only its sender is stored.
inline constexpr int kDatagramTooLong = -2;
int udpReceiveFrom(SocketHandle socket, void* buffer, int capacity, Ipv4* sender);

// Waits without time limit until one of `count` sockets (at most 32) is
// readable, or until the waiter is woken. The wait is interruptible from
// another thread by `readWaiterWake`, after which every later wait returns at
// once until the waiter is destroyed.
struct ReadWaiter;
ReadWaiter* readWaiterCreate();
void readWaiterDestroy(ReadWaiter* waiter);
void readWaiterWake(ReadWaiter* waiter);
// Stores a bit per readable socket (bit p for sockets[p]) through `readyMask`.
// Returns false when the wait failed or was woken.
bool readWaiterWait(ReadWaiter* waiter, const SocketHandle* sockets, int count,
                    std::uint32_t* readyMask);

}  // namespace pv::platform
