// The full driver, loaded as the host loads it: its fixed values, and what
// only real sockets show of storage, port and channel reads, statistics and
// decoding. The rules behind them (binding, detection, the length and
// decoding rules, the host's records) are checked in-process, in
// tests/driver_core.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/udp_socket.h"
#include "support/driver_test.h"
#include "support/published_values.h"
#include "support/temp_root.h"

namespace pvtest {
namespace {

class FullDriver : public DriverTest {
 protected:
  FullDriver() : DriverTest(PV_HALCYN_LIB) {}

  // Waits until level `channel` of a port reads `level`.
  void expectLevel(int handle, int port, int channel, int level) {
    EXPECT_TRUE(eventually([&] { return d().GetChannel(handle, port, channel) == level; }))
        << "port " << port << " channel " << channel << " is "
        << int(d().GetChannel(handle, port, channel)) << ", expected " << level;
  }
};

TEST_F(FullDriver, ReportsItsFixedValues) {
  EXPECT_EQ(d().GetNumPorts(), kHalcynValues.ports);
  EXPECT_EQ(d().GetDriverCaps(), kHalcynValues.driverCaps);
  EXPECT_EQ(d().GetDevCaps(), kHalcynValues.devCaps);
  EXPECT_EQ(d().GetNumSpots(), 0);
  EXPECT_EQ(d().GetPortCaps(), 0);
  EXPECT_EQ(d().GetSpot(), -1);
  EXPECT_EQ(d().GetSpotBuffer(), -1);
  int a = 0, b = 0;
  d().GetVersionInfo(&a, &b);
  EXPECT_EQ(a, kHalcynValues.versionMajor);
  EXPECT_EQ(b, kHalcynValues.versionMinor);
  d().GetVersionInfo(nullptr, nullptr);  // must not crash
}

int recordingCallback(int context, void* callback) {
  static int calls = 0;
  ++calls;
  return context * 10 + (callback == reinterpret_cast<void*>(&recordingCallback) ? 1 : 0) +
         1000 * calls;
}

TEST_F(FullDriver, ConfigCallbackIsCalledAtOnceWithItsOwnArguments) {
  EXPECT_EQ(d().SetConfigCallback(7, nullptr), 0);
  EXPECT_EQ(d().SetConfigCallback(7, recordingCallback), 1071);
}

TEST_F(FullDriver, StoresLevelsByReceivePortWithTheChannelCountOfTheFirstDatagram) {
  Console a(2);
  int prior = -1;
  int h = connect(a, &prior);
  ASSERT_EQ(h & 0xFFFF, 0);
  EXPECT_EQ(prior, 0);

  // Nothing received yet.
  unsigned char* buffer = reinterpret_cast<unsigned char*>(1);
  EXPECT_EQ(d().GetPortBuffer(h, 3, &buffer), 0);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(d().GetChannel(h, 3, 0), 0);
  unsigned char out[1000];
  EXPECT_EQ(d().GetChannels(h, 3, 0, out, 1000), 0);

  a.send(3, ramp(512));  // UDP 4100 is port 3
  expectLevel(h, 3, 510, 511 & 0xFF);
  EXPECT_EQ(d().GetNumChannels(h, 3), 512);
  EXPECT_EQ(d().GetPortBuffer(h, 3, &buffer), 512);
  ASSERT_NE(buffer, nullptr);

  a.send(3, Bytes(24, 200));  // shorter: only 24 levels change
  expectLevel(h, 3, 23, 200);
  EXPECT_EQ(d().GetChannel(h, 3, 24), 25);
  EXPECT_EQ(d().GetNumChannels(h, 3), 512);

  a.send(3, Bytes(600, 9));  // longer: stored, but the count stays
  expectLevel(h, 3, 599, 9);
  EXPECT_EQ(d().GetNumChannels(h, 3), 512);
  // The host may read the levels straight from the buffer. (Only once no
  // further datagram is on its way, so that the thread sanitizer can tell the
  // reads apart from the receiver's stores.)
  EXPECT_EQ(buffer[0], 9);
  EXPECT_EQ(buffer[599], 9);
  EXPECT_EQ(buffer[600], 0);
  EXPECT_EQ(d().GetChannel(h, 3, 999), 0);  // a new buffer starts at level 0
  EXPECT_EQ(d().GetChannel(h, 3, 1000), 0);
  EXPECT_EQ(d().GetChannel(h, 3, -1), 0);
  EXPECT_EQ(d().GetChannel(h, 16, 0), 0);
  EXPECT_EQ(d().GetNumChannels(h, -1), 0);
  EXPECT_EQ(d().GetNumChannels(h + 0x10000, 3), 512);  // only the low 16 bits count
  EXPECT_EQ(d().GetNumChannels(20, 3), 0);
  d().Disconnect(h);
}

// What only the sockets show: through real UDP every datagram of the bound
// console is counted once by what became of it, the empty and the oversized
// one included (a receive of no bytes and a receive error), and the largest
// datagram that fits is stored whole. The counting rules and the host's record
// are checked in-process (tests/driver_core).
TEST_F(FullDriver, PortStatisticsCountStoredAndRefusedDatagramsByReason) {
  Console a(2), stranger(3);
  int h = connect(a);
  auto statistics = [&](int port) {
    PvPortStatistics record{};
    record.size = sizeof record;
    EXPECT_EQ(d().GetPortStatistics(h, port, &record), 1);
    return record;
  };
  PvPortStatistics fresh = statistics(4);
  EXPECT_EQ(fresh.stored, 0u);
  EXPECT_EQ(fresh.msSinceStored, PV_NEVER_STORED);

  a.send(4, Bytes{1, 2, 3});
  a.sendRaw(4, Bytes(10, 0));  // shorter than the header
  a.sendRaw(4, Bytes{});       // empty
  Bytes flagged = dmxDatagram(Bytes{9});
  flagged[23] = 1;
  a.sendRaw(4, flagged);
  flagged[23] = 0;
  flagged[4] = 1;
  a.sendRaw(4, flagged);
  a.sendRaw(4, dmxDatagram(Bytes(1100, 9), 1000));  // over 1024 bytes in all
  stranger.send(4, Bytes{7});                       // not bound: nobody's count
  auto lastSent = std::chrono::steady_clock::now();
  a.send(4, Bytes{5});
  ASSERT_TRUE(eventually([&] { return statistics(4).stored == 2; }));
  PvPortStatistics seen = statistics(4);
  auto sinceSent =
      std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastSent);
  EXPECT_EQ(seen.size, sizeof(PvPortStatistics));
  EXPECT_EQ(seen.refusedShort, 2u);
  EXPECT_EQ(seen.refusedHeader, 2u);
  EXPECT_EQ(seen.refusedLong, 1u);
  EXPECT_EQ(seen.channelCount, 3);
  // In milliseconds, and no older than the last datagram the test sent.
  EXPECT_LE(seen.msSinceStored, std::uint32_t(sinceSent.count()) + 1);
  expectLevel(h, 4, 0, 5);
  EXPECT_EQ(d().GetChannel(h, 4, 1), 2);  // refused ones stored nothing

  // 1024 bytes in all, its length field above 1000: 1000 levels.
  a.sendRaw(5, dmxDatagram(Bytes(1000, 4), 1100));
  expectLevel(h, 5, 999, 4);
  EXPECT_EQ(d().GetNumChannels(h, 5), 1000);
  EXPECT_EQ(statistics(5).stored, 1u);  // per port
  EXPECT_EQ(statistics(4).stored, 2u);
  d().Disconnect(h);
}

// The full driver decodes what arrives escape-encoded; the decoding rules
// are checked in-process (tests/driver_core).
TEST_F(FullDriver, DecodesEscapeEncodedDataAsWholeFrames) {
  Console a(2);
  int h = connect(a);
  a.send(0, Bytes(600, 77));
  expectLevel(h, 0, 599, 77);

  // Channels past the decoded end read 0 up to the channel count, as the
  // encoder leaves trailing zeros out.
  a.sendRaw(0, dmxDatagram(Bytes{0x05, 0xFE, 0xFF, 0x07}, -1, true));
  expectLevel(h, 0, 0, 5);
  EXPECT_EQ(d().GetChannel(h, 0, 1), 254);
  EXPECT_EQ(d().GetChannel(h, 0, 2), 7);
  for (int c : {3, 300, 599})
    EXPECT_EQ(d().GetChannel(h, 0, c), 0) << c;
  EXPECT_EQ(d().GetNumChannels(h, 0), 600);
  d().Disconnect(h);
}

TEST_F(FullDriver, ConsoleKeepsDeliveringUntilItsLastUserDisconnects) {
  Console a(2);
  int h = connect(a);
  EXPECT_EQ(connect(a), h);
  a.send(0, Bytes{3});
  expectLevel(h, 0, 0, 3);
  d().Disconnect(h);
  a.send(0, Bytes{4});
  expectLevel(h, 0, 0, 4);
  d().Disconnect(h);
  unsigned char* buffer = reinterpret_cast<unsigned char*>(1);
  EXPECT_EQ(d().GetPortBuffer(h, 0, &buffer), 0);
  EXPECT_EQ(buffer, nullptr);
  d().Disconnect(h);  // a further Disconnect does nothing
  d().Disconnect(0xFFFF);
}

}  // namespace
}  // namespace pvtest

namespace pvtest {
namespace {

// The box is shown once per load, after the sockets are complete; a port
// the other program lets go of is taken at the next receiver start.
TEST(PortConflict, APortHeldByAnotherProgramIsShownOnceAndTakenWhenFreed) {
  TempRoot root;
  auto holder = boundUdp(0, 4097 + 3);
  ASSERT_NE(holder, pv::platform::kNoSocket);
  DriverLibrary d(PV_HALCYN_LIB);
  Console a(2);
  DeviceDescriptor descriptor = a.descriptor();
  int h = d.Connect(&descriptor, nullptr);
  a.send(0, Bytes{7});
  a.send(4, Bytes{8});
  EXPECT_TRUE(eventually([&] { return d.GetChannel(h, 4, 0) == 8; }));
  EXPECT_EQ(d.GetChannel(h, 0, 0), 7);
  // The held port reads as busy, not as a port the console never sends.
  auto state = [&](int port) {
    PvPortStatistics record{};
    record.size = sizeof record;
    EXPECT_EQ(d.GetPortStatistics(h, port, &record), 1);
    EXPECT_EQ(record.size, sizeof record);
    return record.portState;
  };
  EXPECT_EQ(state(3), PV_PORT_BUSY);
  EXPECT_EQ(state(4), PV_PORT_OPEN);
  d.Disconnect(h);
  h = d.Connect(&descriptor, nullptr);  // a second receiver start: no second box
  d.Disconnect(h);
  std::string boxes = readFile(root.file("messagebox.log"));
  EXPECT_NE(boxes.find("UDP port(s) 4100 could not be opened"), std::string::npos) << boxes;
  EXPECT_EQ(boxes.find("could not be opened"), boxes.rfind("could not be opened")) << boxes;

  pv::platform::socketClose(holder);
  h = d.Connect(&descriptor, nullptr);
  a.send(3, Bytes{6});
  EXPECT_TRUE(eventually([&] { return d.GetChannel(h, 3, 0) == 6; }));
  EXPECT_EQ(state(3), PV_PORT_OPEN);
  d.Disconnect(h);
  EXPECT_TRUE(d.unload());
}

}  // namespace
}  // namespace pvtest
