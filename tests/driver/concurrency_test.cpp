// The host's thread and the receiver thread together: consoles stream while the
// host polls, binds and releases consoles and runs detections. Run under the
// thread sanitizer this shows the sharing is well defined; in any build, that
// nothing is lost or freed under the receiver.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/driver_test.h"
#include "support/published_values.h"

namespace pvtest {
namespace {

class Concurrency : public DriverTest {
 protected:
  Concurrency() : DriverTest(PV_HALCYN_LIB) {}
};

TEST_F(Concurrency, PollingBindingAndDetectingWhileConsolesStream) {
  Console steady(2), churned(3), stranger(4);
  int hs = connect(steady);
  std::atomic<bool> streaming{true};
  std::thread senders([&] {
    std::uint8_t level = 0;
    while (streaming.load()) {
      ++level;
      for (int port = 0; port < kHalcynValues.ports; ++port) {
        steady.send(port, Bytes(512, level));
        churned.send(port, Bytes(300, level));
        stranger.send(port, Bytes(100, level));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  unsigned char copy[1000];
  for (int round = 0; round < 200; ++round) {
    int hc = connect(churned);
    for (int port = 0; port < kHalcynValues.ports; ++port) {
      d().GetChannels(hs, port, 0, copy, 1000);
      d().GetChannel(hc, port, round % 1000);
      unsigned char* buffer = nullptr;
      d().GetPortBuffer(hc, port, &buffer);
      d().GetNumChannels(hc, port);
    }
    if (round % 10 == 0) {
      HostDeviceList list;
      d().StartDetect();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(d().ContinueDetect(round, list.list(), 11), 1);
      EXPECT_LE(list.count(), 20);
    }
    d().Disconnect(hc);
  }
  streaming.store(false);
  senders.join();

  // After the traffic, every port holds exactly the last frame sent.
  for (int port = 0; port < kHalcynValues.ports; ++port)
    steady.send(port, Bytes(512, 0xC3));
  for (int port = 0; port < kHalcynValues.ports; ++port) {
    ASSERT_TRUE(eventually([&] {
      return d().GetChannels(hs, port, 0, copy, 1000) == 512 && copy[0] == 0xC3 &&
             copy[511] == 0xC3;
    })) << port;
    for (int c = 0; c < 512; ++c)
      ASSERT_EQ(copy[c], 0xC3) << port << ":" << c;
  }
  d().Disconnect(hs);
}

}  // namespace
}  // namespace pvtest
