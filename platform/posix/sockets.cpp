// POSIX sockets: UDP, TCP and the interruptible wait on the receive sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <new>

#include "platform/posix/descriptor_io.h"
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

int fd(SocketHandle socket) {
  return static_cast<int>(socket);
}

// A drain reports its count as an int.
constexpr std::size_t kMaxDrainCount = INT_MAX;

}  // namespace

bool socketLibraryStart() {
  return true;
}
void socketLibraryStop() {}

void socketClose(SocketHandle socket) {
  if (socket != kNoSocket)
    ::close(fd(socket));
}

SocketHandle udpOpen() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return s < 0 ? kNoSocket : s;
}

SocketHandle udpOpenBound(Ipv4 address, std::uint16_t port) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0)
    return kNoSocket;
  sockaddr_in sa = makeAddress(address, port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(s);
    return kNoSocket;
  }
  return s;
}

int udpSendTo(SocketHandle socket, const void* data, int length, Ipv4 address, std::uint16_t port) {
  if (socket == kNoSocket || length < 0)
    return -1;
  sockaddr_in sa = makeAddress(address, port);
  ssize_t n = ::sendto(fd(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return n < 0 ? -1 : static_cast<int>(n);
}

int udpReceiveFrom(SocketHandle socket, void* buffer, int capacity, Ipv4* sender) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // MSG_TRUNC makes the result the datagram's real length, so an oversized
  // datagram is recognised instead of being stored cut short.
  ssize_t n = ::recvfrom(fd(socket), buffer, static_cast<size_t>(capacity),
                         MSG_TRUNC | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
  if (n < 0)
    return -1;
  if (sender)
    *sender = sa.sin_addr.s_addr;
  return n > capacity ? kDatagramTooLong : static_cast<int>(n);
}

std::uint16_t socketLocalPort(SocketHandle socket) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd(socket), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return 0;
  return ntohs(sa.sin_port);
}

// A pipe whose read end sits in every wait: writing to it wakes the waiter,
// and since it is never drained every later wait returns at once.
struct ReadWaiter {
  int pipeRead = -1;
  int pipeWrite = -1;
};

ReadWaiter* readWaiterCreate() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return nullptr;
  auto* waiter = new (std::nothrow) ReadWaiter{fds[0], fds[1]};
  if (!waiter) {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  return waiter;
}

void readWaiterDestroy(ReadWaiter* waiter) {
  if (!waiter)
    return;
  ::close(waiter->pipeRead);
  ::close(waiter->pipeWrite);
  delete waiter;
}

void readWaiterWake(ReadWaiter* waiter) {
  const char byte = 1;
  if (waiter)
    (void)!::write(waiter->pipeWrite, &byte, 1);
}

bool readWaiterWait(ReadWaiter* waiter, const SocketHandle* sockets, int count,
                    std::uint32_t* readyMask) {
  *readyMask = 0;
  pollfd fds[33];
  if (count > 32)
    count = 32;
  int n = 0;
  for (int p = 0; p < count; ++p)
    fds[n++] = pollfd{fd(sockets[p]), POLLIN, 0};
  fds[n++] = pollfd{waiter->pipeRead, POLLIN, 0};
  if (::poll(fds, static_cast<nfds_t>(n), -1) <= 0)
    return false;
  if (fds[count].revents != 0)
    return false;
  for (int p = 0; p < count; ++p) {
    if (fds[p].revents & (POLLIN | POLLERR))
      *readyMask |= 1u << p;
  }
  return true;
}

SocketHandle tcpConnect(Ipv4 address, std::uint16_t port, int timeoutMs) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0)
    return kNoSocket;
  sockaddr_in sa = makeAddress(address, port);
  int r = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (r != 0 && errno == EINPROGRESS && waitReady(s, POLLOUT, WaitLimit::eachWait(timeoutMs))) {
    int error = 0;
    socklen_t len = sizeof error;
    r = (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) ? 0 : -1;
  }
  if (r != 0) {
    ::close(s);
    return kNoSocket;
  }
  return s;
}

// The limit counts afresh at each wait, so a send goes on for as long as the
// peer keeps taking bytes.
bool tcpSendAll(SocketHandle socket, const void* data, std::size_t length, int timeoutMs) {
  return sendAll(fd(socket), data, length, WaitLimit::eachWait(timeoutMs));
}

int tcpDrainIncoming(SocketHandle socket, std::size_t maxBytes, int maxMs) {
  char sink[4096];
  std::size_t limit = maxBytes < kMaxDrainCount ? maxBytes : kMaxDrainCount;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  std::size_t dropped = 0;
  while (dropped < limit && std::chrono::steady_clock::now() < deadline) {
    std::size_t room = limit - dropped < sizeof sink ? limit - dropped : sizeof sink;
    ssize_t n = ::recv(fd(socket), sink, room, MSG_DONTWAIT);
    if (n > 0) {
      dropped += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0)
      return -1;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return -1;
    break;
  }
  return static_cast<int>(dropped);
}

SocketHandle tcpListen(Ipv4 address, std::uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0)
    return kNoSocket;
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = makeAddress(address, port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, 8) != 0) {
    ::close(s);
    return kNoSocket;
  }
  return s;
}

SocketHandle tcpAccept(SocketHandle listener, int timeoutMs) {
  if (!waitReady(fd(listener), POLLIN, WaitLimit::eachWait(timeoutMs)))
    return kNoSocket;
  int s = ::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return s < 0 ? kNoSocket : s;
}

int tcpReceive(SocketHandle socket, void* buffer, int capacity, int timeoutMs) {
  if (!waitReady(fd(socket), POLLIN, WaitLimit::eachWait(timeoutMs)))
    return -1;
  ssize_t n = ::recv(fd(socket), buffer, static_cast<size_t>(capacity), 0);
  return n < 0 ? -1 : static_cast<int>(n);
}

}  // namespace pv::platform
