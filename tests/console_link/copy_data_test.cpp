// Copy-data messages over both carriers: the console connection while its
// last open succeeded, otherwise the "RTInterface" window.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "console_link/console_link.h"
#include "console_link/console_messages.h"
#include "platform/options.h"
#include "platform/tcp_socket.h"
#include "platform/window_message.h"
#include "support/loopback.h"
#include "support/temp_root.h"
#include "support/time_scale.h"

namespace pvtest {
namespace {

// Copy-data messages over both carriers.
class CopyData : public ::testing::Test {
 protected:
  TempRoot root;
  unsigned char selection[38] = {1, 0, 0, 0, 2};
  pv::CopyDataRecord record{31, sizeof selection, selection};
};

TEST_F(CopyData, GoesOverTheConsoleConnectionWhileItIsOpen) {
  auto listener = tcpListening(loopback(20), 1100);
  ASSERT_NE(listener, pv::platform::kNoSocket);
  pv::ConsoleLink link;
  link.openTo(loopback(20));
  ASSERT_TRUE(link.linkOpen());
  auto peer = tcpAccepted(listener, 2000);
  ASSERT_NE(peer, pv::platform::kNoSocket);

  int notes = 0;
  EXPECT_EQ(pv::sendCopyData(link, record, [&] { ++notes; }), 1);
  Bytes frame(200);
  int n = tcpReceived(peer, frame.data(), int(frame.size()), 2000);
  ASSERT_EQ(n, 4 + 4 + 4 + 5 + 5 + 5 + 38);
  // Identifier 5, three values: u32 31, u32 38, 38 raw bytes.
  EXPECT_EQ(frame[4], 5);
  EXPECT_EQ(frame[8], 3);
  EXPECT_EQ(frame[12], 2);
  EXPECT_EQ(frame[13], 31);
  EXPECT_EQ(frame[17], 2);
  EXPECT_EQ(frame[18], 38);
  EXPECT_EQ(frame[22], 4);
  EXPECT_EQ(frame[23], 38);
  EXPECT_EQ(frame[27], 1);
  EXPECT_EQ(frame[31], 2);
  EXPECT_EQ(notes, 1);  // the caller's log line, written before the send

  // Closing keeps the link state: later messages still choose the connection
  // (the caller's log line is written), which is closed, so they go nowhere:
  // neither to the peer nor to the console software's window.
  link.close();
  EXPECT_TRUE(link.linkOpen());
  pv::platform::WindowEndpoint* window = nullptr;
  ASSERT_EQ(pv::platform::windowEndpointCreate("RTInterface", window), 0);
  pv::platform::CopyDataMessage got;
  bool windowGotOne = false;
  std::thread receiver(
      [&] { windowGotOne = pv::platform::windowEndpointReceive(window, got, 1, 500) == 0; });
  EXPECT_EQ(pv::sendCopyData(link, record, [&] { ++notes; }), 1);
  receiver.join();
  pv::platform::windowEndpointClose(window);
  EXPECT_FALSE(windowGotOne) << "sent to the window, dwData " << got.dwData;
  EXPECT_EQ(notes, 2);
  EXPECT_EQ(tcpReceived(peer, frame.data(), int(frame.size()), 2000), 0)
      << "the peer got more than the orderly close";
  pv::platform::socketClose(peer);
  pv::platform::socketClose(listener);
}

TEST_F(CopyData, GoesToTheConsoleSoftwareWindowOtherwise) {
  pv::ConsoleLink link;  // never opened
  pv::platform::WindowEndpoint* window = nullptr;
  ASSERT_EQ(pv::platform::windowEndpointCreate("RTInterface", window), 0);
  pv::platform::CopyDataMessage got;
  std::thread receiver([&] { pv::platform::windowEndpointReceive(window, got, 1, 3000); });
  int notes = 0;
  EXPECT_EQ(pv::sendCopyData(link, record, [&] { ++notes; }), 1);
  receiver.join();
  EXPECT_EQ(notes, 0);
  EXPECT_EQ(got.dwData, 31u);
  ASSERT_EQ(got.data.size(), 38u);
  EXPECT_EQ(got.data[4], 2);
  pv::platform::windowEndpointClose(window);
}

TEST_F(CopyData, IsDroppedWhenThereIsNoWindow) {
  pv::ConsoleLink link;
  int notes = 0;
  EXPECT_EQ(pv::sendCopyData(link, record, [&] { ++notes; }), 1);
  EXPECT_EQ(notes, 0);
}

TEST_F(CopyData, AWindowThatNeverAnswersHoldsTheHostOnlyBriefly) {
  // A stuck console software: its window takes the connection and never answers.
  std::filesystem::create_directories(root.file("windows"));
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = root.file("windows/RTInterface");
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  std::atomic<bool> done{false};
  std::thread stuck([&] {
    std::vector<int> held;
    while (!done.load()) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1)
        held.push_back(::accept(listener, nullptr, nullptr));
    }
    for (int fd : held)
      ::close(fd);
  });

  pv::ConsoleLink link;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pv::sendCopyData(link, record), 1);
  auto waited = std::chrono::steady_clock::now() - start;
  // One time-out for the window, and headroom for a loaded machine.
  EXPECT_LT(waited, std::chrono::milliseconds(pv::options::kCopyDataSendMs) +
                        pvtest::scaled(std::chrono::seconds(3)));
  EXPECT_EQ(pv::sendCopyData(link, record), 1);  // and again: still serving
  done.store(true);
  stuck.join();
  ::close(listener);
}

}  // namespace
}  // namespace pvtest
