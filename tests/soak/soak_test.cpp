// Twenty consoles stream 16 ports each at 44 frames a second for a minute
// while the host polls every port, binds and releases consoles in a churn, and
// runs detections. Afterwards every bound port must hold exactly the levels of
// its console's last frame. Run under the address and thread sanitizers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "support/driver_library.h"
#include "support/loopback.h"

namespace pvtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConsoles = 20;  // 127.0.0.2 to 127.0.0.21
constexpr int kSteady = 10;    // the first ten stay bound throughout
constexpr int kPorts = 16;
constexpr int kChannels = 512;
constexpr double kFramesPerSecond = 44.0;

int soakSeconds() {
  const char* configured = std::getenv("PV_SOAK_SECONDS");
  return configured ? std::atoi(configured) : 60;
}

Bytes frameLevels(int frame, int console, int port) {
  Bytes levels(kChannels);
  for (int c = 0; c < kChannels; ++c)
    levels[size_t(c)] = std::uint8_t(frame + console * 7 + port * 3 + c);
  return levels;
}

// The last frame: different on every console and port.
Bytes finalLevels(int console, int port) {
  Bytes levels(kChannels);
  for (int c = 0; c < kChannels; ++c)
    levels[size_t(c)] = std::uint8_t(console * 16 + port + c * 5);
  return levels;
}

TEST(Soak, TwentyConsolesSixteenPortsWithChurnAndDetections) {
  DriverLibrary d(PV_HALCYN_LIB);
  std::vector<std::unique_ptr<Console>> consoles;
  for (int i = 0; i < kConsoles; ++i)
    consoles.push_back(std::make_unique<Console>(2 + unsigned(i)));

  std::vector<int> handles(kConsoles, 0xFFFF);
  for (int i = 0; i < kSteady; ++i) {
    DeviceDescriptor descriptor = consoles[size_t(i)]->descriptor();
    handles[size_t(i)] = d.Connect(&descriptor, nullptr);
    ASSERT_EQ(handles[size_t(i)] & 0xFFFF, i);
  }

  std::atomic<bool> streaming{true};
  std::atomic<long> framesSent{0};
  std::thread sender([&] {
    auto period = std::chrono::duration<double>(1.0 / kFramesPerSecond);
    auto next = Clock::now();
    for (int frame = 0; streaming.load(); ++frame) {
      for (int i = 0; i < kConsoles; ++i) {
        for (int port = 0; port < kPorts; ++port) {
          consoles[size_t(i)]->send(port, frameLevels(frame, i, port));
        }
      }
      framesSent.fetch_add(1);
      next += std::chrono::duration_cast<Clock::duration>(period);
      std::this_thread::sleep_until(next);
    }
  });

  auto end = Clock::now() + std::chrono::seconds(soakSeconds());
  auto nextDetection = Clock::now();
  unsigned char levels[1000];
  long polls = 0, churns = 0, detections = 0;
  for (int round = 0; Clock::now() < end; ++round) {
    // Churn: bind one of the other ten, release another.
    int bind = kSteady + round % (kConsoles - kSteady);
    int release = kSteady + (round + 5) % (kConsoles - kSteady);
    DeviceDescriptor descriptor = consoles[size_t(bind)]->descriptor();
    if (handles[size_t(bind)] == 0xFFFF) {
      handles[size_t(bind)] = d.Connect(&descriptor, nullptr) & 0xFFFF;
      ++churns;
    }
    if (handles[size_t(release)] != 0xFFFF) {
      d.Disconnect(handles[size_t(release)]);
      handles[size_t(release)] = 0xFFFF;
      ++churns;
    }
    // Poll every port of every bound console.
    for (int i = 0; i < kConsoles; ++i) {
      int h = handles[size_t(i)];
      if (h == 0xFFFF)
        continue;
      for (int port = 0; port < kPorts; ++port) {
        int copied = d.GetChannels(h, port, 0, levels, 1000);
        ASSERT_LE(copied, 1000);
        unsigned char* buffer = nullptr;
        int count = d.GetPortBuffer(h, port, &buffer);
        ASSERT_TRUE(count == 0 || count == kChannels) << count;
        d.GetChannel(h, port, round % 1000);
        ++polls;
      }
    }
    if (Clock::now() >= nextDetection) {
      HostDeviceList list;
      d.StartDetect();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_EQ(d.ContinueDetect(round, list.list(), 11), 1);
      EXPECT_LE(list.count(), 20);
      for (int r = 0; r < list.count(); ++r) {
        std::uint32_t address = descriptorAddress(list.record(r));
        EXPECT_EQ(address & 0xFFFFFF, 0x7Fu) << "a sender outside 127.0.0.x";
      }
      ++detections;
      nextDetection = Clock::now() + std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  streaming.store(false);
  sender.join();
  // The final frames: each is sent again while it is awaited, since a
  // receiver still behind the stream may find its port's queue full and the
  // kernel then drops what comes.
  for (int i = 0; i < kConsoles; ++i) {
    for (int port = 0; port < kPorts; ++port)
      consoles[size_t(i)]->send(port, finalLevels(i, port));
  }
  for (int i = 0; i < kConsoles; ++i) {
    int h = handles[size_t(i)];
    if (h == 0xFFFF)
      continue;
    for (int port = 0; port < kPorts; ++port) {
      Bytes expected = finalLevels(i, port);
      bool arrived = eventually(
          [&] {
            bool shown = d.GetChannels(h, port, 0, levels, 1000) == kChannels &&
                         Bytes(levels, levels + kChannels) == expected;
            if (!shown)
              consoles[size_t(i)]->send(port, expected);
            return shown;
          },
          10.0);
      ASSERT_TRUE(arrived) << "console " << i << " port " << port;
    }
  }
  std::printf("frames %ld, polls %ld, binds and releases %ld, detections %ld\n", framesSent.load(),
              polls, churns, detections);
  EXPECT_TRUE(d.unload());
}

}  // namespace
}  // namespace pvtest
