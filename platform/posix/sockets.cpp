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

// The address is stored as given, already in network order, while only the port is converted by
// htons, e.g. port 1100 (0x044C) is stored as the bytes 04 4C.
sockaddr_in makeAddress(Ipv4 address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  return sa;
}

// A SocketHandle holds the descriptor number itself here, as the open functions store it; this
// narrows it back for the system calls.
int fd(SocketHandle socket) {
  return static_cast<int>(socket);
}

// A drain reports its count as an int.
constexpr std::size_t kMaxDrainCount = INT_MAX;

}  // namespace

// POSIX sockets need no library start-up, so start always succeeds and stop does nothing.
int socketLibraryStart() {
  return 0;
}
void socketLibraryStop() {}

void socketClose(SocketHandle socket) {
  if (socket != kNoSocket)
    ::close(fd(socket));
}

// On failure the handle is kNoSocket and errno is returned; SOCK_CLOEXEC keeps the socket out of
// programs started with exec.
int udpOpen(SocketHandle& socket) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  socket = s < 0 ? kNoSocket : s;
  return s < 0 ? errno : 0;
}

int udpOpenBound(Ipv4 address, std::uint16_t port, SocketHandle& socket) {
  socket = kNoSocket;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0)
    return errno;
  sockaddr_in sa = makeAddress(address, port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // errno is saved before close, which may overwrite it, so the bind's own error is returned.
    int error = errno;
    ::close(s);
    return error;
  }
  socket = s;
  return 0;
}

// MSG_NOSIGNAL makes a failed send report its error code instead of raising SIGPIPE.
int udpSendTo(SocketHandle socket, const void* data, int length, Ipv4 address, std::uint16_t port) {
  if (socket == kNoSocket)
    return EBADF;
  if (length < 0)
    return EINVAL;
  sockaddr_in sa = makeAddress(address, port);
  ssize_t n = ::sendto(fd(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return n < 0 ? errno : 0;
}

// MSG_DONTWAIT keeps the call from blocking whatever the socket's mode: with nothing queued it
// returns EAGAIN, which isWouldBlockError recognises. Example: capacity 512 and a 600-byte
// datagram give n 600, so EMSGSIZE, length 0, sender set, and the datagram is consumed either way.
int udpReceiveFrom(SocketHandle socket, void* buffer, int capacity, int& length, Ipv4& sender) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // MSG_TRUNC makes the result the datagram's real length, so an oversized
  // datagram is recognised instead of being stored cut short.
  ssize_t n = ::recvfrom(fd(socket), buffer, static_cast<size_t>(capacity),
                         MSG_TRUNC | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
  length = 0;
  if (n < 0)
    return errno;
  sender = sa.sin_addr.s_addr;
  if (n > capacity)
    return EMSGSIZE;
  length = static_cast<int>(n);
  return 0;
}

bool isDatagramTooLongError(int code) {
  return code == EMSGSIZE;
}

bool isWouldBlockError(int code) {
  return code == EAGAIN || code == EWOULDBLOCK;
}

// The port comes back in host order, e.g. one the system chose when the socket was bound to port
// 0; it stays 0 on failure.
int socketLocalPort(SocketHandle socket, std::uint16_t& port) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  port = 0;
  if (::getsockname(fd(socket), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return errno;
  port = ntohs(sa.sin_port);
  return 0;
}

// A pipe whose read end sits in every wait: writing to it wakes the waiter,
// and since it is never drained every later wait returns at once.
struct ReadWaiter {
  int pipeRead = -1;
  int pipeWrite = -1;
};

int readWaiterCreate(ReadWaiter*& waiter) {
  waiter = nullptr;
  int fds[2];
  // Both ends are non-blocking, so a wake never blocks even when the pipe is full; on any failure
  // waiter stays null and no descriptor is left open.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return errno;
  waiter = new (std::nothrow) ReadWaiter{fds[0], fds[1]};
  if (!waiter) {
    ::close(fds[0]);
    ::close(fds[1]);
    return ENOMEM;
  }
  return 0;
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
  // The write's result is ignored: if the pipe is full, it is already readable and the waiter
  // wakes anyway.
  if (waiter)
    (void)!::write(waiter->pipeWrite, &byte, 1);
}

// waiter must not be null, since its pipe is always polled. The poll set is the sockets followed
// by the pipe at index count, with no time-out.
int readWaiterWait(ReadWaiter* waiter, const SocketHandle* sockets, int count,
                   std::uint32_t& readyMask, bool& woken) {
  readyMask = 0;
  woken = false;
  pollfd fds[33];
  // Only 32 sockets fit the 32-bit ready mask; later ones are not watched.
  if (count > 32)
    count = 32;
  int n = 0;
  for (int p = 0; p < count; ++p)
    fds[n++] = pollfd{fd(sockets[p]), POLLIN, 0};
  fds[n++] = pollfd{waiter->pipeRead, POLLIN, 0};
  int ready = ::poll(fds, static_cast<nfds_t>(n), -1);
  if (ready < 0)
    return errno;
  if (ready == 0)  // never without a time-out; said as what it would be
    return ETIMEDOUT;
  // A wake wins over ready sockets: readyMask stays 0 even when sockets are readable at the same
  // time.
  if (fds[count].revents != 0) {
    woken = true;
    return 0;
  }
  // Bit p stands for socket p, e.g. sockets 0 and 2 readable give a mask of 5; POLLERR counts as
  // ready so a pending error reaches the receive call.
  for (int p = 0; p < count; ++p) {
    if (fds[p].revents & (POLLIN | POLLERR))
      readyMask |= 1u << p;
  }
  return 0;
}

int tcpConnect(Ipv4 address, std::uint16_t port, int timeoutMs, SocketHandle& socket) {
  socket = kNoSocket;
  // The socket is non-blocking from the start so connectWithin can bound the connect by timeoutMs;
  // on failure it is closed and the handle stays kNoSocket.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0)
    return errno;
  sockaddr_in sa = makeAddress(address, port);
  int error =
      connectWithin(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa, WaitLimit::eachWait(timeoutMs));
  if (error != 0) {
    ::close(s);
    return error;
  }
  socket = s;
  return 0;
}

// The limit counts afresh at each wait, so a send goes on for as long as the
// peer keeps taking bytes.
int tcpSendAll(SocketHandle socket, const void* data, std::size_t length, int timeoutMs) {
  return sendAll(fd(socket), data, length, WaitLimit::eachWait(timeoutMs));
}

// Discards queued bytes, up to maxBytes and for at most maxMs, reading at most 4096 bytes at a
// time, e.g. 10000 bytes are read as 4096, 4096 and 1808. The count goes to dropped; an empty
// queue ends the drain with 0, and a peer that closed gives ECONNRESET.
int tcpDrainIncoming(SocketHandle socket, std::size_t maxBytes, int maxMs, std::size_t& dropped) {
  char sink[4096];
  std::size_t limit = maxBytes < kMaxDrainCount ? maxBytes : kMaxDrainCount;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  dropped = 0;
  while (dropped < limit && std::chrono::steady_clock::now() < deadline) {
    std::size_t room = limit - dropped < sizeof sink ? limit - dropped : sizeof sink;
    ssize_t n = ::recv(fd(socket), sink, room, MSG_DONTWAIT);
    if (n > 0) {
      dropped += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0)
      return ECONNRESET;
    // EINTR also ends the drain, as if nothing were queued.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return errno;
    break;
  }
  return 0;
}

int tcpListen(Ipv4 address, std::uint16_t port, SocketHandle& listener) {
  listener = kNoSocket;
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0)
    return errno;
  // SO_REUSEADDR lets the port be bound again while earlier connections on it linger; the backlog
  // below is 8 pending connections.
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = makeAddress(address, port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, 8) != 0) {
    int error = errno;
    ::close(s);
    return error;
  }
  listener = s;
  return 0;
}

int tcpAccept(SocketHandle listener, int timeoutMs, SocketHandle& socket) {
  socket = kNoSocket;
  // Waits for a pending connection first, so accept4 returns at once; a waitReady error, such as a
  // time-out, is returned unchanged.
  if (int error = waitReady(fd(listener), POLLIN, WaitLimit::eachWait(timeoutMs)))
    return error;
  int s = ::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (s < 0)
    return errno;
  socket = s;
  return 0;
}

int tcpReceive(SocketHandle socket, void* buffer, int capacity, int timeoutMs, int& received) {
  received = 0;
  if (int error = waitReady(fd(socket), POLLIN, WaitLimit::eachWait(timeoutMs)))
    return error;
  // After one wait, at most capacity bytes are read; a result of 0 with received 0 means the peer
  // closed the connection.
  ssize_t n = ::recv(fd(socket), buffer, static_cast<size_t>(capacity), 0);
  if (n < 0)
    return errno;
  received = static_cast<int>(n);
  return 0;
}

}  // namespace pv::platform
