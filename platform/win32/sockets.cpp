// Windows sockets: UDP, TCP and the interruptible wait on the receive sockets.
// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <new>

#include "platform/tcp_socket.h"
#include "platform/udp_socket.h"

namespace pv::platform {
namespace {

sockaddr_in makeAddress(Ipv4 address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  return sa;
}

SOCKET sock(SocketHandle socket) {
  return static_cast<SOCKET>(socket);
}

SocketHandle handle(SOCKET s) {
  return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s);
}

// A child process started by the host must not inherit the driver's sockets
// (and with them its fixed ports).
SOCKET openSocket(int type, int protocol) {
  SOCKET s = ::socket(AF_INET, type, protocol);
  if (s != INVALID_SOCKET)
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return s;
}

bool setNonBlocking(SOCKET s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

// Waits until the socket is readable (or, with `forWrite`, writable or
// failed). -1 ms waits without limit. True when it became ready in time.
bool waitFor(SOCKET s, bool forWrite, int timeoutMs) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  timeval* wait = timeoutMs < 0 ? nullptr : &limit;
  int n = forWrite ? ::select(0, nullptr, &ready, &failed, wait)
                   : ::select(0, &ready, nullptr, &failed, wait);
  return n > 0;
}

bool wouldBlock() {
  return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

}  // namespace

bool socketLibraryStart() {
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
    return false;
  if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
    ::WSACleanup();
    return false;
  }
  return true;
}

void socketLibraryStop() {
  ::WSACleanup();
}

void socketClose(SocketHandle socket) {
  if (socket != kNoSocket)
    ::closesocket(sock(socket));
}

SocketHandle udpOpen() {
  return handle(openSocket(SOCK_DGRAM, IPPROTO_UDP));
}

SocketHandle udpOpenBound(Ipv4 address, std::uint16_t port) {
  SOCKET s = openSocket(SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET)
    return kNoSocket;
  sockaddr_in sa = makeAddress(address, port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  return handle(s);
}

int udpSendTo(SocketHandle socket, const void* data, int length, Ipv4 address, std::uint16_t port) {
  if (socket == kNoSocket || length < 0)
    return -1;
  sockaddr_in sa = makeAddress(address, port);
  int n = ::sendto(sock(socket), static_cast<const char*>(data), length, 0,
                   reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return n == SOCKET_ERROR ? -1 : n;
}

int udpReceiveFrom(SocketHandle socket, void* buffer, int capacity, Ipv4* sender) {
  // Never blocks, like the POSIX receive: nothing waiting is a failed receive.
  if (socket == kNoSocket || !waitFor(sock(socket), false, 0))
    return -1;
  sockaddr_in sa{};
  int len = sizeof sa;
  // A datagram larger than the buffer fails with WSAEMSGSIZE (and is
  // consumed), so its tail is never silently cut off.
  int n = ::recvfrom(sock(socket), static_cast<char*>(buffer), capacity, 0,
                     reinterpret_cast<sockaddr*>(&sa), &len);
  if (n == SOCKET_ERROR)
    return -1;
  if (sender)
    *sender = sa.sin_addr.s_addr;
  return n;
}

std::uint16_t socketLocalPort(SocketHandle socket) {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (::getsockname(sock(socket), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return 0;
  return ntohs(sa.sin_port);
}

// Windows has no pipe that select can wait on, so a loopback UDP socket pair
// takes its place: `wakeReceive` sits in every wait, and the one byte that
// readWaiterWake sends to it is never drained, so every later wait returns at
// once.
struct ReadWaiter {
  SOCKET wakeReceive = INVALID_SOCKET;
  SOCKET wakeSend = INVALID_SOCKET;
};

namespace {

void closeWaiterSockets(ReadWaiter& waiter) {
  if (waiter.wakeReceive != INVALID_SOCKET)
    ::closesocket(waiter.wakeReceive);
  if (waiter.wakeSend != INVALID_SOCKET)
    ::closesocket(waiter.wakeSend);
}

bool openWaiterSockets(ReadWaiter& waiter) {
  waiter.wakeReceive = openSocket(SOCK_DGRAM, IPPROTO_UDP);
  waiter.wakeSend = openSocket(SOCK_DGRAM, IPPROTO_UDP);
  if (waiter.wakeReceive == INVALID_SOCKET || waiter.wakeSend == INVALID_SOCKET)
    return false;
  sockaddr_in sa = makeAddress(htonl(INADDR_LOOPBACK), 0);
  int len = sizeof sa;
  // The send side is connected to the receive side's own port.
  return ::bind(waiter.wakeReceive, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
         ::getsockname(waiter.wakeReceive, reinterpret_cast<sockaddr*>(&sa), &len) == 0 &&
         ::connect(waiter.wakeSend, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

}  // namespace

ReadWaiter* readWaiterCreate() {
  auto* waiter = new (std::nothrow) ReadWaiter;
  if (!waiter)
    return nullptr;
  if (!openWaiterSockets(*waiter)) {
    closeWaiterSockets(*waiter);
    delete waiter;
    return nullptr;
  }
  return waiter;
}

void readWaiterDestroy(ReadWaiter* waiter) {
  if (!waiter)
    return;
  closeWaiterSockets(*waiter);
  delete waiter;
}

void readWaiterWake(ReadWaiter* waiter) {
  const char byte = 1;
  if (waiter)
    ::send(waiter->wakeSend, &byte, 1, 0);
}

bool readWaiterWait(ReadWaiter* waiter, const SocketHandle* sockets, int count,
                    std::uint32_t* readyMask) {
  *readyMask = 0;
  if (count > 32)
    count = 32;
  fd_set readable;
  FD_ZERO(&readable);
  for (int p = 0; p < count; ++p) {
    if (sockets[p] != kNoSocket)
      FD_SET(sock(sockets[p]), &readable);
  }
  FD_SET(waiter->wakeReceive, &readable);
  if (::select(0, &readable, nullptr, nullptr, nullptr) <= 0)
    return false;
  if (FD_ISSET(waiter->wakeReceive, &readable))
    return false;
  for (int p = 0; p < count; ++p) {
    if (sockets[p] != kNoSocket && FD_ISSET(sock(sockets[p]), &readable))
      *readyMask |= 1u << p;
  }
  return true;
}

SocketHandle tcpConnect(Ipv4 address, std::uint16_t port, int timeoutMs) {
  SOCKET s = openSocket(SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET)
    return kNoSocket;
  // Non-blocking from here on: the connect waits only as long as allowed, and
  // sends and drains never block.
  bool connected = false;
  if (setNonBlocking(s)) {
    sockaddr_in sa = makeAddress(address, port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      connected = true;
    } else if (wouldBlock() && waitFor(s, true, timeoutMs)) {
      int error = 0;
      int len = sizeof error;
      connected =
          ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) == 0 &&
          error == 0;
    }
  }
  if (!connected) {
    ::closesocket(s);
    return kNoSocket;
  }
  return handle(s);
}

bool tcpSendAll(SocketHandle socket, const void* data, std::size_t length, int timeoutMs) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    int chunk = length > 65536 ? 65536 : static_cast<int>(length);
    int n = ::send(sock(socket), p, chunk, 0);
    if (n > 0) {
      p += n;
      length -= static_cast<std::size_t>(n);
    } else if (n == SOCKET_ERROR && wouldBlock()) {
      if (!waitFor(sock(socket), true, timeoutMs))
        return false;
    } else {
      return false;
    }
  }
  return true;
}

int tcpDrainIncoming(SocketHandle socket) {
  char sink[512];
  int dropped = 0;
  for (;;) {
    int n = ::recv(sock(socket), sink, sizeof sink, 0);
    if (n > 0) {
      dropped += n;
      continue;
    }
    if (n == 0)
      return -1;
    return wouldBlock() ? dropped : -1;
  }
}

SocketHandle tcpListen(Ipv4 address, std::uint16_t port) {
  SOCKET s = openSocket(SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET)
    return kNoSocket;
  sockaddr_in sa = makeAddress(address, port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, 8) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  return handle(s);
}

SocketHandle tcpAccept(SocketHandle listener, int timeoutMs) {
  if (!waitFor(sock(listener), false, timeoutMs))
    return kNoSocket;
  SOCKET s = ::accept(sock(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET)
    return kNoSocket;
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  // Like the connecting side: tcpDrainIncoming must never block.
  setNonBlocking(s);
  return handle(s);
}

int tcpReceive(SocketHandle socket, void* buffer, int capacity, int timeoutMs) {
  if (!waitFor(sock(socket), false, timeoutMs))
    return -1;
  int n = ::recv(sock(socket), static_cast<char*>(buffer), capacity, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

}  // namespace pv::platform
