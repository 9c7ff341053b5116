// What the DMX receiver and the console connection take from the platform,
// on real loopback sockets: 0 or the system's code, values through
// out-parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/tcp_socket.h"
#include "platform/thread.h"
#include "platform/udp_socket.h"

namespace {

namespace pp = pv::platform;
using Clock = std::chrono::steady_clock;

// The receiver side of every test binds here; port 0 lets the system pick a free port, which
// portOf reads back.
const pp::Ipv4 kLocal = pp::ipv4FromOctets(127, 0, 0, 1);
// A second loopback address, so the sender address alone tells which socket sent a datagram.
const pp::Ipv4 kOther = pp::ipv4FromOctets(127, 0, 0, 3);

// Closes every handle added to it when the test ends, also when a failed ASSERT returns early; a
// socket the test closes itself must first be taken out of sockets, or it would be closed twice.
struct Closing {
  std::vector<pp::SocketHandle> sockets;
  ~Closing() {
    for (pp::SocketHandle s : sockets)
      pp::socketClose(s);
  }
  // Returns the handle it was given, which is the element emplace_back adds.
  pp::SocketHandle add(pp::SocketHandle s) { return sockets.emplace_back(s); }
};

// The port the system gave a socket bound to port 0; a failed lookup is recorded as a test
// failure, but the test goes on with the port it got.
std::uint16_t portOf(pp::SocketHandle socket) {
  std::uint16_t port = 0;
  EXPECT_EQ(pp::socketLocalPort(socket, port), 0);
  return port;
}

// Receives once the datagram has arrived (loopback delivers it at once, but a
// wait keeps a loaded machine from failing the test).
int receiveArrived(pp::SocketHandle socket, void* buffer, int capacity, int& length,
                   pp::Ipv4& sender) {
  bool readable = false;
  int ready = 0;
  // Waits up to 5000 ms; only an error from the wait fails here, and after a time-out the receive
  // reports would-block.
  EXPECT_EQ(pp::socketsWaitReadable(&socket, 1, 5000, &readable, ready), 0);
  return pp::udpReceiveFrom(socket, buffer, capacity, length, sender);
}

TEST(UdpSocket, ReceivesWholeDatagramsAndNamesEveryFailureByTheSystemsCode) {
  Closing owned;
  pp::SocketHandle receiver = pp::kNoSocket, sender = pp::kNoSocket, unbound = pp::kNoSocket;
  ASSERT_EQ(pp::udpOpenBound(kLocal, 0, receiver), 0);
  owned.add(receiver);
  ASSERT_EQ(pp::udpOpenBound(kOther, 0, sender), 0);
  owned.add(sender);
  ASSERT_EQ(pp::udpOpen(unbound), 0);
  owned.add(unbound);
  const std::uint16_t port = portOf(receiver);

  unsigned char buffer[16];
  int length = -1;
  pp::Ipv4 from = 0;
  // Nothing has been sent yet, so the call returns at once with the would-block code and still
  // resets both out-parameters.
  int error = pp::udpReceiveFrom(receiver, buffer, sizeof buffer, length, from);
  EXPECT_TRUE(error == EAGAIN || error == EWOULDBLOCK) << error;
  EXPECT_TRUE(pp::isWouldBlockError(error));
  EXPECT_FALSE(pp::isDatagramTooLongError(error));
  EXPECT_EQ(length, 0);
  EXPECT_EQ(from, 0u) << "no sender without a datagram";

  // Too long by one byte: refused whole, its sender kept, nothing left behind.
  unsigned char big[17];
  std::memset(big, 0xAB, sizeof big);
  ASSERT_EQ(pp::udpSendTo(sender, big, 17, kLocal, port), 0);
  // 17 bytes into a 16-byte buffer gives EMSGSIZE with length 0, yet the sender is reported, and
  // the next receive finds the queue empty, so the datagram was consumed.
  EXPECT_EQ(receiveArrived(receiver, buffer, sizeof buffer, length, from), EMSGSIZE);
  EXPECT_TRUE(pp::isDatagramTooLongError(EMSGSIZE));
  EXPECT_EQ(length, 0);
  EXPECT_EQ(from, kOther);
  EXPECT_TRUE(pp::isWouldBlockError(pp::udpReceiveFrom(receiver, buffer, 16, length, from)));

  // Exactly the capacity, and an empty datagram, are whole datagrams.
  ASSERT_EQ(pp::udpSendTo(unbound, big, 16, kLocal, port), 0);
  EXPECT_EQ(receiveArrived(receiver, buffer, sizeof buffer, length, from), 0);
  EXPECT_EQ(length, 16);
  EXPECT_EQ(from, kLocal);
  EXPECT_EQ(std::memcmp(buffer, big, 16), 0);
  // A zero-length datagram returns 0 with length 0; only the code tells it apart from an empty
  // queue.
  ASSERT_EQ(pp::udpSendTo(sender, big, 0, kLocal, port), 0);
  EXPECT_EQ(receiveArrived(receiver, buffer, sizeof buffer, length, from), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(from, kOther);

  // Not a handle of this test: a failed open must overwrite it with kNoSocket.
  pp::SocketHandle second = 123;
  // The receiver already holds this port.
  EXPECT_EQ(pp::udpOpenBound(kLocal, port, second), EADDRINUSE);
  EXPECT_EQ(second, pp::kNoSocket);
  EXPECT_EQ(pp::udpSendTo(pp::kNoSocket, big, 1, kLocal, port), EBADF);
  EXPECT_EQ(pp::udpSendTo(sender, big, -1, kLocal, port), EINVAL);
  std::uint16_t none = 1;
  EXPECT_EQ(pp::socketLocalPort(pp::kNoSocket, none), EBADF);
  EXPECT_EQ(none, 0);
}

TEST(ReadWaiter, TellsReadySocketsFromAWakeAndStaysWoken) {
  Closing owned;
  pp::SocketHandle sockets[3] = {pp::kNoSocket, pp::kNoSocket, pp::kNoSocket};
  for (auto& s : sockets) {
    ASSERT_EQ(pp::udpOpenBound(kLocal, 0, s), 0);
    owned.add(s);
  }
  pp::ReadWaiter* waiter = nullptr;
  ASSERT_EQ(pp::readWaiterCreate(waiter), 0);
  ASSERT_NE(waiter, nullptr);
  const char byte = 7;
  // Socket 0 sends to socket 2, so only bit 2 of the mask should be set: 1 << 2 = 4.
  ASSERT_EQ(pp::udpSendTo(sockets[0], &byte, 1, kLocal, portOf(sockets[2])), 0);
  std::uint32_t mask = 0;
  // Starts true to show that a wait which ends on data clears it.
  bool woken = true;
  EXPECT_EQ(pp::readWaiterWait(waiter, sockets, 3, mask, woken), 0);
  EXPECT_EQ(mask, 1u << 2);
  EXPECT_FALSE(woken);

  pp::readWaiterWake(waiter);
  for (int round = 0; round < 2; ++round) {  // woken for good, even with data waiting
    // 99 has bits set, so a mask of 0 afterwards shows the wait wrote it, even though socket 2's
    // byte is still unread.
    mask = 99;
    EXPECT_EQ(pp::readWaiterWait(waiter, sockets, 3, mask, woken), 0);
    EXPECT_TRUE(woken);
    EXPECT_EQ(mask, 0u);
  }
  pp::readWaiterDestroy(waiter);
}

TEST(TcpSocket, ConnectsSendsAndReceivesAndNamesRefusalsTimeOutsAndClosedPeers) {
  Closing owned;
  pp::SocketHandle listener = pp::kNoSocket;
  ASSERT_EQ(pp::tcpListen(kLocal, 0, listener), 0);
  owned.add(listener);
  const std::uint16_t port = portOf(listener);
  pp::SocketHandle socket = 123;
  EXPECT_EQ(pp::tcpListen(kLocal, port, socket), EADDRINUSE);
  EXPECT_EQ(socket, pp::kNoSocket);

  socket = 123;
  // No client has connected yet, so a 20 ms accept ends in ETIMEDOUT and resets the handle.
  EXPECT_EQ(pp::tcpAccept(listener, 20, socket), ETIMEDOUT);
  EXPECT_EQ(socket, pp::kNoSocket);
  pp::SocketHandle client = pp::kNoSocket, peer = pp::kNoSocket;
  ASSERT_EQ(pp::tcpConnect(kLocal, port, 5000, client), 0);
  owned.add(client);
  ASSERT_EQ(pp::tcpAccept(listener, 5000, peer), 0);
  owned.add(peer);

  char buffer[64];
  int received = -1;
  // Nothing has been sent, so the 20 ms receive times out and reports 0 bytes.
  EXPECT_EQ(pp::tcpReceive(peer, buffer, sizeof buffer, 20, received), ETIMEDOUT);
  EXPECT_EQ(received, 0);
  std::size_t dropped = 99;
  // The second argument caps the bytes dropped; with nothing incoming, the drain succeeds and
  // drops 0.
  EXPECT_EQ(pp::tcpDrainIncoming(client, 1000, 100, dropped), 0);
  EXPECT_EQ(dropped, 0u);

  ASSERT_EQ(pp::tcpSendAll(client, "hello", 5, 1000), 0);
  EXPECT_EQ(pp::tcpReceive(peer, buffer, sizeof buffer, 5000, received), 0);
  EXPECT_EQ(received, 5);
  EXPECT_EQ(std::memcmp(buffer, "hello", 5), 0);

  // What the peer sent is dropped up to the cap; once it has closed, the
  // drain says so and the receive sees the end of the stream.
  ASSERT_EQ(pp::tcpSendAll(peer, "0123456789", 10, 1000), 0);
  // Without this wait, the drain could run before the 10 bytes arrive and drop fewer than 4.
  ASSERT_EQ(pp::tcpReceive(client, buffer, 0, 5000, received), 0);  // waits for the bytes
  EXPECT_EQ(pp::tcpDrainIncoming(client, 4, 1000, dropped), 0);
  // 10 bytes sent with a cap of 4: 4 are dropped and 6 stay queued for the loop below.
  EXPECT_EQ(dropped, 4u);
  pp::socketClose(peer);
  // peer was added last, so pop_back removes exactly it from Closing.
  owned.sockets.pop_back();
  std::size_t total = 0;
  int error = 0;
  // Drains until a drain reports an error or 5 s pass; the amounts dropped must add up to the 6
  // bytes left after the first drain.
  for (auto until = Clock::now() + std::chrono::seconds(5); error == 0 && Clock::now() < until;) {
    error = pp::tcpDrainIncoming(client, 1000, 1000, dropped);
    total += dropped;
  }
  EXPECT_EQ(error, ECONNRESET);
  EXPECT_EQ(total, 6u);
  // A return of 0 with 0 bytes is the end of the stream, not a time-out.
  EXPECT_EQ(pp::tcpReceive(client, buffer, sizeof buffer, 5000, received), 0);
  EXPECT_EQ(received, 0);

  // Nobody listening any more: refused at once, not timed out.
  pp::socketClose(listener);
  // listener was added first, so erasing the front removes it from Closing.
  owned.sockets.erase(owned.sockets.begin());
  socket = 123;
  EXPECT_EQ(pp::tcpConnect(kLocal, port, 5000, socket), ECONNREFUSED);
  EXPECT_EQ(socket, pp::kNoSocket);
}

// A listener whose queue is full leaves new connection requests unanswered,
// so connects to it run into their time-out.
TEST(TcpSocket, AConnectThatIsNeverAnsweredIsTheSystemsTimeOut) {
  Closing owned;
  pp::SocketHandle listener = pp::kNoSocket;
  ASSERT_EQ(pp::tcpListen(kLocal, 0, listener), 0);
  owned.add(listener);
  const std::uint16_t port = portOf(listener);
  int error = 0;
  // Each connect that succeeds stays open and is never accepted, which fills the listener's queue;
  // the first one left unanswered fails after its 200 ms with ETIMEDOUT, and at most 32 tries are
  // made.
  for (int i = 0; i < 32 && error == 0; ++i) {
    pp::SocketHandle s = pp::kNoSocket;
    error = pp::tcpConnect(kLocal, port, 200, s);
    if (error == 0)
      owned.add(s);
    else
      EXPECT_EQ(s, pp::kNoSocket);
  }
  EXPECT_EQ(error, ETIMEDOUT);
}

TEST(Thread, RunsItsBodyAndIsJoinedOnce) {
  std::atomic<int> ran{0};
  pp::Thread* thread = nullptr;
  // The lambda captures nothing, so ran reaches it only through the void* argument.
  ASSERT_EQ(pp::threadStart([](void* raw) { static_cast<std::atomic<int>*>(raw)->fetch_add(1); },
                            &ran, thread),
            0);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(pp::threadJoin(thread, 5000), 0);
  // The join returned 0, so the body has finished; a count of exactly one shows it ran once.
  EXPECT_EQ(ran.load(), 1);
  // A null thread is accepted by both joins and reported as success.
  EXPECT_EQ(pp::threadJoin(nullptr, 0), 0);
  EXPECT_EQ(pp::threadJoinAtUnload(nullptr, true, 0), 0);
}

}  // namespace
