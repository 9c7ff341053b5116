// The console-link frames, read back with a decoder written here from the
// documented layout, independent of the library's own reader.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ndk/ndk_client.h"
#include "ndk/ndk_frame.h"
#include "ndk/ndk_message.h"
#include "platform/options.h"
#include "platform/tcp_socket.h"
#include "platform/udp_socket.h"
#include "support/platform_sockets.h"
#include "support/time_scale.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t le32(const Bytes& b, size_t at) {
  return std::uint32_t(b.at(at)) | std::uint32_t(b.at(at + 1)) << 8 |
         std::uint32_t(b.at(at + 2)) << 16 | std::uint32_t(b.at(at + 3)) << 24;
}

// Renders a frame as text: "id:count|kind=value|...".
std::string render(const Bytes& frame) {
  EXPECT_EQ(le32(frame, 0), frame.size() - 4);
  std::string out =
      std::to_string(std::int32_t(le32(frame, 4))) + ":" + std::to_string(le32(frame, 8));
  size_t at = 12;
  while (at < frame.size()) {
    std::uint8_t kind = frame[at++];
    std::uint32_t word = le32(frame, at);
    at += 4;
    if (kind == 1) {
      out += "|i=" + std::to_string(std::int32_t(word));
    } else if (kind == 2) {
      out += "|u=" + std::to_string(word);
    } else {
      out += kind == 3 ? "|t=" : "|b=";
      out += std::string(frame.begin() + long(at), frame.begin() + long(at + word));
      at += word;
    }
  }
  return out;
}

TEST(WireFormat, ValuesKeepTheirOrderAndKinds) {
  CNDKMessage m(1);
  m.Add(std::string("Spot 575"));
  m.Add(-7);
  m.Add(2);
  const char part[] = "ABCD";
  m.Add(part, 4u);
  m.Add(4000000000ul);
  EXPECT_EQ(render(m.Frame()), "1:5|t=Spot 575|i=-7|i=2|b=ABCD|u=4000000000");

  CNDKMessage empty(2);
  Bytes frame = empty.Frame();
  EXPECT_EQ(frame, (Bytes{8, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(WireFormat, LibraryReaderAgreesAndRefusesDamagedFrames) {
  CNDKMessage m(5);
  m.Add(31ul);
  m.Add(std::string("x"));
  Bytes frame = m.Frame();
  ndk::Frame decoded;
  size_t used = 0;
  ASSERT_EQ(ndk::decodeFrame(frame.data(), frame.size(), decoded, used),
            ndk::DecodeResult::kComplete);
  EXPECT_EQ(used, frame.size());
  EXPECT_EQ(decoded.id, 5);
  ASSERT_EQ(decoded.values.size(), 2u);
  EXPECT_EQ(decoded.values[0].unsignedValue, 31u);

  EXPECT_EQ(ndk::decodeFrame(frame.data(), frame.size() - 1, decoded, used),
            ndk::DecodeResult::kNeedMore);
  Bytes lying = frame;
  lying[12 + 5 + 1] = 200;  // a text length beyond the frame
  EXPECT_EQ(ndk::decodeFrame(lying.data(), lying.size(), decoded, used),
            ndk::DecodeResult::kMalformed);
  Bytes huge{0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(ndk::decodeFrame(huge.data(), huge.size(), decoded, used),
            ndk::DecodeResult::kMalformed);
}

class Client : public CNDKClient {
 public:
  int disconnects = 0;
  long dropped = 0;

 protected:
  void OnMessage(long byteCount) override { dropped += byteCount; }
  void OnDisconnect(long) override { ++disconnects; }
};

TEST(ConsoleClient, DeliversFramesAndFailsQuietlyOnceThePeerIsGone) {
  auto listener = pvtest::tcpListening(pv::platform::ipv4FromOctets(127, 0, 0, 1), 0);
  ASSERT_NE(listener, pv::platform::kNoSocket);
  std::uint16_t port = 0;
  ASSERT_EQ(pv::platform::socketLocalPort(listener, port), 0);

  Client client;
  EXPECT_EQ(client.IsConnected(), 0);
  EXPECT_EQ(client.OpenConnection("127.0.0.1.5", port), 0);
  ASSERT_NE(client.OpenConnection("127.0.0.1", port), 0);
  auto peer = pvtest::tcpAccepted(listener, 2000);
  ASSERT_NE(peer, pv::platform::kNoSocket);

  CNDKMessage message(3);
  message.Add(42);
  EXPECT_NE(client.SendMessageToServer(message), 0);
  Bytes got(64);
  int n = pvtest::tcpReceived(peer, got.data(), int(got.size()), 2000);
  got.resize(size_t(n > 0 ? n : 0));
  EXPECT_EQ(render(got), "3:1|i=42");

  // The peer goes away: sends fail, without a signal, and the client closes.
  pv::platform::socketClose(peer);
  pv::platform::socketClose(listener);
  int failures = 0;
  for (int i = 0; i < 20 && client.IsConnected(); ++i) {
    if (!client.SendMessageToServer(message))
      ++failures;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(client.IsConnected());
  EXPECT_GE(client.disconnects, 1);
  EXPECT_EQ(client.SendMessageToServer(message), 0);
}

// A peer that never stops sending: each drain stops at its byte or its time
// cap, so neither a send nor the close waits for the peer to pause.
TEST(ConsoleClient, APeerThatNeverStopsSendingHoldsASendOrTheCloseOnlyBriefly) {
  using Clock = std::chrono::steady_clock;
  auto listener = pvtest::tcpListening(pv::platform::ipv4FromOctets(127, 0, 0, 1), 0);
  ASSERT_NE(listener, pv::platform::kNoSocket);
  Client client;
  std::uint16_t port = 0;
  ASSERT_EQ(pv::platform::socketLocalPort(listener, port), 0);
  ASSERT_NE(client.OpenConnection("127.0.0.1", port), 0);
  auto peer = pvtest::tcpAccepted(listener, 2000);
  ASSERT_NE(peer, pv::platform::kNoSocket);

  std::atomic<bool> stop{false};
  std::atomic<std::size_t> sent{0};
  std::thread flood([&] {
    Bytes chunk(std::size_t{64} * 1024, 0x55);
    while (!stop) {
      if (pv::platform::tcpSendAll(peer, chunk.data(), chunk.size(), 50) == 0)
        sent += chunk.size();
    }
  });
  // More than one drain may take waits before the first drain begins (as far
  // as the socket buffers let it), whatever the pace of the flood after that.
  for (auto until = Clock::now() + pvtest::scaled(std::chrono::seconds(3));
       sent <= pv::options::kMaxDrainBytes && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // The cap is 100 ms; the bound leaves room for a loaded machine. A drain
  // without a cap would run until the flood is stopped, three bounds later.
  const auto bound = pvtest::scaled(std::chrono::seconds(1));
  auto held = [&](const std::function<void()>& call) {
    auto start = Clock::now();
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(3 * bound) != std::future_status::ready)
      stop = true;
    done.wait();
    return Clock::now() - start;
  };
  CNDKMessage message(3);
  int result = 0;
  EXPECT_LT(held([&] { result = client.SendMessageToServer(message); }), bound);
  EXPECT_NE(result, 0);
  EXPECT_GT(client.dropped, 0);
  EXPECT_LE(client.dropped, static_cast<long>(pv::options::kMaxDrainBytes));
  EXPECT_LT(held([&] { client.CloseConnection(); }), bound);
  EXPECT_EQ(client.IsConnected(), 0);
  stop = true;
  flood.join();
  pv::platform::socketClose(peer);
  pv::platform::socketClose(listener);
}

// An address that does not answer: a listener that never accepts, whose
// queue of completed connections is full. The kernel then drops further
// connection requests without an answer, so an open has to wait out its
// time-out (one refused at once would never reach it).
TEST(ConsoleClient, OpeningAnAddressThatDoesNotAnswerGivesUpInTime) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  const auto loopback = pv::platform::ipv4FromOctets(127, 0, 0, 1);
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t port = ntohs(address.sin_port);

  // Fill the queue until a connection request goes unanswered for a while.
  std::vector<pv::platform::SocketHandle> queued;
  bool unanswered = false;
  for (int i = 0; i < 16 && !unanswered; ++i) {
    auto start = Clock::now();
    pv::platform::SocketHandle s = pv::platform::kNoSocket;
    if (pv::platform::tcpConnect(loopback, port, 300, s) == 0)
      queued.push_back(s);
    else
      unanswered = Clock::now() - start >= milliseconds(250);
  }
  ASSERT_TRUE(unanswered) << "the full listener refuses instead of staying silent";

  Client client;
  const auto timeout = milliseconds(pv::options::kConsoleConnectMs);
  auto start = Clock::now();
  auto opened =
      std::async(std::launch::async, [&] { return client.OpenConnection("127.0.0.1", port); });
  // Headroom for a loaded machine; closing the listener ends a stuck open.
  bool ended = opened.wait_for(timeout + pvtest::scaled(std::chrono::seconds(3))) ==
               std::future_status::ready;
  auto waited = Clock::now() - start;
  ::close(listener);
  EXPECT_TRUE(ended) << "the open is still waiting long after the time-out";
  EXPECT_EQ(opened.get(), 0);
  EXPECT_GE(waited, timeout - milliseconds(20)) << "gave up before the time-out";
  for (auto s : queued)
    pv::platform::socketClose(s);
}

}  // namespace
