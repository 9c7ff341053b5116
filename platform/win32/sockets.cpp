// Windows sockets: UDP, TCP and the interruptible wait on the receive sockets.
// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <chrono>
#include <climits>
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

// A drain reports its count as an int.
constexpr std::size_t kMaxDrainCount = INT_MAX;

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
// failed). -1 ms waits without limit. 0 when it became ready in time,
// WSAETIMEDOUT when not, otherwise the wait's error code.
int waitFor(SOCKET s, bool forWrite, int timeoutMs) {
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
  if (n == SOCKET_ERROR)
    return ::WSAGetLastError();
  return n > 0 ? 0 : WSAETIMEDOUT;
}

bool wouldBlock() {
  return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

// Closes a socket that failed to be set up and returns the failure's code,
// taken before the close can change it.
int closeWithError(SOCKET s) {
  int error = ::WSAGetLastError();
  ::closesocket(s);
  return error;
}

}  // namespace

int socketLibraryStart() {
  WSADATA data{};
  if (int error = ::WSAStartup(MAKEWORD(2, 2), &data))
    return error;
  if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
    ::WSACleanup();
    return WSAVERNOTSUPPORTED;
  }
  return 0;
}

void socketLibraryStop() {
  ::WSACleanup();
}

void socketClose(SocketHandle socket) {
  if (socket != kNoSocket)
    ::closesocket(sock(socket));
}

int udpOpen(SocketHandle& socket) {
  socket = handle(openSocket(SOCK_DGRAM, IPPROTO_UDP));
  return socket == kNoSocket ? ::WSAGetLastError() : 0;
}

int udpOpenBound(Ipv4 address, std::uint16_t port, SocketHandle& socket) {
  socket = kNoSocket;
  SOCKET s = openSocket(SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET)
    return ::WSAGetLastError();
  sockaddr_in sa = makeAddress(address, port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    return closeWithError(s);
  socket = handle(s);
  return 0;
}

int udpSendTo(SocketHandle socket, const void* data, int length, Ipv4 address, std::uint16_t port) {
  if (socket == kNoSocket)
    return WSAENOTSOCK;
  if (length < 0)
    return WSAEINVAL;
  sockaddr_in sa = makeAddress(address, port);
  int n = ::sendto(sock(socket), static_cast<const char*>(data), length, 0,
                   reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return n == SOCKET_ERROR ? ::WSAGetLastError() : 0;
}

int udpReceiveFrom(SocketHandle socket, void* buffer, int capacity, int& length, Ipv4& sender) {
  length = 0;
  // Never blocks, like the POSIX receive: nothing waiting is WSAEWOULDBLOCK.
  if (socket == kNoSocket)
    return WSAENOTSOCK;
  int waited = waitFor(sock(socket), false, 0);
  if (waited != 0)
    return waited == WSAETIMEDOUT ? WSAEWOULDBLOCK : waited;
  sockaddr_in sa{};
  int len = sizeof sa;
  // A datagram larger than the buffer fails with WSAEMSGSIZE (and is
  // consumed), so its tail is never silently cut off.
  int n = ::recvfrom(sock(socket), static_cast<char*>(buffer), capacity, 0,
                     reinterpret_cast<sockaddr*>(&sa), &len);
  int error = n == SOCKET_ERROR ? ::WSAGetLastError() : 0;
  if (error != 0 && error != WSAEMSGSIZE)
    return error;
  sender = sa.sin_addr.s_addr;
  if (error == 0)
    length = n;
  return error;
}

bool isDatagramTooLongError(int code) {
  return code == WSAEMSGSIZE;
}

bool isWouldBlockError(int code) {
  return code == WSAEWOULDBLOCK;
}

int socketLocalPort(SocketHandle socket, std::uint16_t& port) {
  sockaddr_in sa{};
  int len = sizeof sa;
  port = 0;
  if (::getsockname(sock(socket), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return ::WSAGetLastError();
  port = ntohs(sa.sin_port);
  return 0;
}

// The wait is on event objects, never on anything another program can reach:
// each receive socket signals FD_READ through an event of its own, and the
// wake-up is a manual-reset event that only readWaiterWake sets and nothing
// resets, so every later wait returns at once. An event per socket rather
// than one shared event: enumerating one socket resets its event, and with a
// shared event that could swallow another socket's fresh signal.
constexpr int kMaxWaitSockets = 32;

struct ReadWaiter {
  HANDLE wake = nullptr;
  WSAEVENT events[kMaxWaitSockets];
  SOCKET attached[kMaxWaitSockets];  // the socket that signals events[p]
};

namespace {

// Attaches `s` to its event on its first wait. WSAEventSelect also makes the
// socket non-blocking. Data already waiting are signalled at once, and each
// receive re-signals while more datagrams wait. False leaves the socket out of
// this wait (it is tried again at the next one).
bool attachSocket(ReadWaiter& waiter, int p, SOCKET s) {
  if (waiter.attached[p] == s)
    return true;
  if (waiter.events[p] == WSA_INVALID_EVENT)
    waiter.events[p] = ::WSACreateEvent();
  if (waiter.events[p] == WSA_INVALID_EVENT || ::WSAEventSelect(s, waiter.events[p], FD_READ) != 0)
    return false;
  waiter.attached[p] = s;
  return true;
}

}  // namespace

int readWaiterCreate(ReadWaiter*& waiter) {
  waiter = new (std::nothrow) ReadWaiter;
  if (!waiter)
    return ERROR_NOT_ENOUGH_MEMORY;
  for (int p = 0; p < kMaxWaitSockets; ++p) {
    waiter->events[p] = WSA_INVALID_EVENT;
    waiter->attached[p] = INVALID_SOCKET;
  }
  waiter->wake = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!waiter->wake) {
    int error = static_cast<int>(::GetLastError());
    delete waiter;
    waiter = nullptr;
    return error;
  }
  return 0;
}

// The caller has closed the sockets first, which ends their association.
void readWaiterDestroy(ReadWaiter* waiter) {
  if (!waiter)
    return;
  for (WSAEVENT event : waiter->events) {
    if (event != WSA_INVALID_EVENT)
      ::WSACloseEvent(event);
  }
  ::CloseHandle(waiter->wake);
  delete waiter;
}

void readWaiterWake(ReadWaiter* waiter) {
  if (waiter)
    ::SetEvent(waiter->wake);
}

int readWaiterWait(ReadWaiter* waiter, const SocketHandle* sockets, int count,
                   std::uint32_t& readyMask, bool& woken) {
  readyMask = 0;
  woken = false;
  if (count > kMaxWaitSockets)
    count = kMaxWaitSockets;
  // The wake event comes first: the wait reports the lowest signalled index,
  // so a stop is seen even while datagrams keep arriving.
  WSAEVENT handles[kMaxWaitSockets + 1];
  int slot[kMaxWaitSockets + 1];
  DWORD n = 0;
  handles[n++] = waiter->wake;
  for (int p = 0; p < count; ++p) {
    if (sockets[p] != kNoSocket && attachSocket(*waiter, p, sock(sockets[p]))) {
      handles[n] = waiter->events[p];
      slot[n++] = p;
    }
  }
  DWORD got = ::WSAWaitForMultipleEvents(n, handles, FALSE, WSA_INFINITE, FALSE);
  if (got == WSA_WAIT_EVENT_0) {
    woken = true;
    return 0;
  }
  if (got == WSA_WAIT_FAILED)
    return ::WSAGetLastError();
  if (got >= WSA_WAIT_EVENT_0 + n)  // never without a time-out; said as what it would be
    return WAIT_TIMEOUT;
  // Sockets before the first signalled one were not ready; one that became
  // ready meanwhile keeps its event set for the next wait. Enumerating resets
  // the socket's event together with its record.
  for (DWORD i = got - WSA_WAIT_EVENT_0; i < n; ++i) {
    WSANETWORKEVENTS happened{};
    int p = slot[i];
    if (::WSAEnumNetworkEvents(sock(sockets[p]), handles[i], &happened) == 0 &&
        (happened.lNetworkEvents & FD_READ))
      readyMask |= 1u << p;
  }
  return 0;
}

int tcpConnect(Ipv4 address, std::uint16_t port, int timeoutMs, SocketHandle& socket) {
  socket = kNoSocket;
  SOCKET s = openSocket(SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET)
    return ::WSAGetLastError();
  // Non-blocking from here on: the connect waits only as long as allowed, and
  // sends and drains never block.
  if (!setNonBlocking(s))
    return closeWithError(s);
  sockaddr_in sa = makeAddress(address, port);
  int error = 0;
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK)
      error = waitFor(s, true, timeoutMs);
    int len = sizeof error;
    if (error == 0 &&
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0)
      error = ::WSAGetLastError();
  }
  if (error != 0) {
    ::closesocket(s);
    return error;
  }
  socket = handle(s);
  return 0;
}

int tcpSendAll(SocketHandle socket, const void* data, std::size_t length, int timeoutMs) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    int chunk = length > 65536 ? 65536 : static_cast<int>(length);
    int n = ::send(sock(socket), p, chunk, 0);
    if (n > 0) {
      p += n;
      length -= static_cast<std::size_t>(n);
    } else if (n == SOCKET_ERROR && wouldBlock()) {
      if (int error = waitFor(sock(socket), true, timeoutMs))
        return error;
    } else {
      return n == SOCKET_ERROR ? ::WSAGetLastError() : WSAECONNRESET;
    }
  }
  return 0;
}

int tcpDrainIncoming(SocketHandle socket, std::size_t maxBytes, int maxMs, std::size_t& dropped) {
  char sink[4096];
  std::size_t limit = maxBytes < kMaxDrainCount ? maxBytes : kMaxDrainCount;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  dropped = 0;
  while (dropped < limit && std::chrono::steady_clock::now() < deadline) {
    std::size_t room = limit - dropped < sizeof sink ? limit - dropped : sizeof sink;
    int n = ::recv(sock(socket), sink, static_cast<int>(room), 0);
    if (n > 0) {
      dropped += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0)
      return WSAECONNRESET;
    if (!wouldBlock())
      return ::WSAGetLastError();
    break;
  }
  return 0;
}

int tcpListen(Ipv4 address, std::uint16_t port, SocketHandle& listener) {
  listener = kNoSocket;
  SOCKET s = openSocket(SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET)
    return ::WSAGetLastError();
  sockaddr_in sa = makeAddress(address, port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, 8) != 0)
    return closeWithError(s);
  listener = handle(s);
  return 0;
}

int tcpAccept(SocketHandle listener, int timeoutMs, SocketHandle& socket) {
  socket = kNoSocket;
  if (int error = waitFor(sock(listener), false, timeoutMs))
    return error;
  SOCKET s = ::accept(sock(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET)
    return ::WSAGetLastError();
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  // Like the connecting side: tcpDrainIncoming must never block.
  setNonBlocking(s);
  socket = handle(s);
  return 0;
}

int tcpReceive(SocketHandle socket, void* buffer, int capacity, int timeoutMs, int& received) {
  received = 0;
  if (int error = waitFor(sock(socket), false, timeoutMs))
    return error;
  int n = ::recv(sock(socket), static_cast<char*>(buffer), capacity, 0);
  if (n == SOCKET_ERROR)
    return ::WSAGetLastError();
  received = n;
  return 0;
}

}  // namespace pv::platform
