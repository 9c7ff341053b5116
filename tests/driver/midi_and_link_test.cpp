// MIDI datagrams and the console connection of the full driver, seen from the
// console's side of loopback.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/tcp_socket.h"
#include "platform/udp_socket.h"
#include "support/driver_test.h"

namespace pvtest {
namespace {

using pv::platform::kNoSocket;
using pv::platform::SocketHandle;

// Receives what arrives on UDP 1350 of a console address.
class MidiListener {
 public:
  explicit MidiListener(unsigned host) {
    socket_ = boundUdp(loopback(host), 1350);
    EXPECT_NE(socket_, kNoSocket);
  }
  ~MidiListener() { pv::platform::socketClose(socket_); }

  // The next datagram within a second, or an empty one.
  Bytes next() {
    Bytes buffer(2048);
    bool got = eventually(
        [&] {
          int n = receiveNow(socket_, buffer.data(), int(buffer.size()));
          if (n < 0)
            return false;
          buffer.resize(size_t(n));
          return true;
        },
        1.0);
    return got ? buffer : Bytes{};
  }

 private:
  SocketHandle socket_;
};

class FullDriverMidi : public DriverTest {
 protected:
  FullDriverMidi() : DriverTest(PV_HALCYN_LIB) {}
};

TEST_F(FullDriverMidi, WrapsTheMessageBehindASizeAndEightZeroBytes) {
  Console a(2), b(3);
  MidiListener toA(2), toB(3);
  int ha = connect(a), hb = connect(b);

  const unsigned char note[] = {0x90, 0x3C, 0x7F};
  EXPECT_EQ(d().SendMIDI(ha, 0, 3, note), 13);
  Bytes got = toA.next();
  ASSERT_EQ(got.size(), 13u);
  EXPECT_EQ(got[0], 13);
  EXPECT_EQ(got[1], 0);
  for (int i = 2; i < 10; ++i)
    EXPECT_EQ(got[size_t(i)], 0);
  EXPECT_EQ(got[10], 0x90);
  EXPECT_EQ(got[12], 0x7F);

  EXPECT_EQ(d().SendMIDI(hb, 99, 3, note), 13);  // the second argument is ignored
  EXPECT_EQ(toB.next().size(), 13u);
  EXPECT_TRUE(toA.next().empty());
}

TEST_F(FullDriverMidi, HoldsBackMessagesMarkedWithZeroInTheSeventhByte) {
  Console a(2);
  MidiListener listener(2);
  int h = connect(a);
  unsigned char message[7] = {0xF0, 1, 2, 3, 4, 5, 0x30};
  EXPECT_EQ(d().SendMIDI(h, 0, 7, message), 0);  // nothing sent: 0 bytes
  EXPECT_TRUE(listener.next().empty());
  message[6] = 0x31;
  EXPECT_EQ(d().SendMIDI(h, 0, 7, message), 17);
  EXPECT_EQ(listener.next().size(), 17u);
  const unsigned char six[6] = {0x30, 0x30, 0x30, 0x30, 0x30, 0x30};
  EXPECT_EQ(d().SendMIDI(h, 0, 6, six), 16);
  EXPECT_EQ(listener.next().size(), 16u);
}

TEST_F(FullDriverMidi, RefusesLengthsTheDatagramCannotCarry) {
  Console a(2);
  MidiListener listener(2);
  int h = connect(a);
  unsigned char big[300] = {};
  EXPECT_EQ(d().SendMIDI(h, 0, 259, big), -1);
  EXPECT_EQ(d().SendMIDI(h, 0, -1, big), -1);
  EXPECT_EQ(d().SendMIDI(20, 0, 3, big), -1);
  EXPECT_TRUE(listener.next().empty());
  EXPECT_EQ(d().SendMIDI(h, 0, 258, big), 268);
  EXPECT_EQ(listener.next().size(), 268u);
}

// Plays the console software: accepts connections on TCP 1100 of an address.
class ConsoleSoftware {
 public:
  explicit ConsoleSoftware(unsigned host) {
    listener_ = tcpListening(loopback(host), 1100);
    EXPECT_NE(listener_, kNoSocket);
  }
  ~ConsoleSoftware() {
    pv::platform::socketClose(peer_);
    pv::platform::socketClose(listener_);
  }
  bool accepted(int timeoutMs = 2000) {
    if (peer_ == kNoSocket)
      peer_ = tcpAccepted(listener_, timeoutMs);
    return peer_ != kNoSocket;
  }
  // True when the driver closed its side (an orderly close or a reset).
  bool closedByDriver() {
    if (!accepted())
      return false;
    pollfd p{int(peer_), POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 2000) == 1 && ::recv(int(peer_), &byte, 1, 0) <= 0;
  }
  SocketHandle peer() const { return peer_; }

 private:
  SocketHandle listener_ = kNoSocket;
  SocketHandle peer_ = kNoSocket;
};

TEST_F(FullDriverMidi, ConnectOpensTheConsoleConnectionAtTheConsoleAddress) {
  ConsoleSoftware software(20);
  Console console(20);
  int h = connect(console);
  EXPECT_TRUE(software.accepted());
  EXPECT_EQ(connect(console), h);  // an already bound console leaves it alone
  d().Disconnect(h);
  d().Disconnect(h);
  EXPECT_TRUE(software.closedByDriver());
}

TEST_F(FullDriverMidi, RetriesAtHostOneOfTheSameNetwork) {
  ConsoleSoftware atHostOne(1);
  Console console(20);  // nothing listens on 127.0.0.20:1100
  connect(console);
  EXPECT_TRUE(atHostOne.accepted());
}

TEST_F(FullDriverMidi, TheConnectionMovesToTheNewestConsoleAndAnyReleaseClosesIt) {
  ConsoleSoftware softwareA(2), softwareB(3);
  Console a(2), b(3);
  int ha = connect(a);
  ASSERT_TRUE(softwareA.accepted());
  // Whatever the console software sends is dropped.
  const char chatter[] = "hello driver";
  EXPECT_EQ(pv::platform::tcpSendAll(softwareA.peer(), chatter, sizeof chatter, 1000), 0);

  int hb = connect(b);
  EXPECT_TRUE(softwareA.closedByDriver());
  ASSERT_TRUE(softwareB.accepted());
  d().Disconnect(ha);  // releasing A closes the connection, which leads to B
  EXPECT_TRUE(softwareB.closedByDriver());
  b.send(0, Bytes{6});
  EXPECT_TRUE(eventually([&] { return d().GetChannel(hb, 0, 0) == 6; }));
}

}  // namespace
}  // namespace pvtest
