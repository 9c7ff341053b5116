// The full driver, loaded as the host loads it: detection, console table and
// handles, datagram storage, port and channel reads, MIDI, capabilities.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>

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

TEST_F(FullDriver, DetectionCollectsEachSenderOnceInOrderOfArrival) {
  Console a(2), b(3);
  HostDeviceList list;
  markerHandle();
  EXPECT_EQ(d().StartDetect(), 0);
  a.send(0, Bytes{1});
  b.send(0, Bytes{1});
  a.send(5, Bytes{1});  // same console on another port: one record
  flush(0);
  flush(5);

  EXPECT_EQ(d().ContinueDetect(0x12345, list.list(), 10), 0);
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(d().ContinueDetect(0x12345, list.list(), 11), 1);
  ASSERT_EQ(list.count(), 3);  // a, b and the marker console
  EXPECT_EQ(descriptorAddress(list.record(0)), a.address());
  EXPECT_EQ(descriptorAddress(list.record(1)), b.address());
  EXPECT_EQ(descriptorAddress(list.record(2)), loopback(kMarkerHost));

  const DeviceDescriptor& r = list.record(1);
  EXPECT_EQ(r.hostTag, 0x2345);
  EXPECT_EQ(std::memcmp(r.driverName, "Dorvatine Ethernet\0", 19), 0);
  EXPECT_EQ(r.deviceLabel[0], '\0');
  EXPECT_STREQ(r.addressText, "127.0.0.3");
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&r);
  EXPECT_EQ(raw[105], 127);
  EXPECT_EQ(raw[108], 3);

  // A second detection finds the same consoles and adds nothing.
  d().StartDetect();
  a.send(1, Bytes{1});
  flush(1);
  EXPECT_EQ(d().ContinueDetect(1, list.list(), UINT_MAX), 1);
  EXPECT_EQ(list.count(), 3);
}

TEST_F(FullDriver, DetectionCollectsAtMostTwentySenders) {
  markerHandle();
  d().StartDetect();
  std::vector<std::unique_ptr<Console>> consoles;
  for (unsigned host = 2; host < 27; ++host) {
    consoles.push_back(std::make_unique<Console>(host));
    // Byte 4 set: never stored, but the sender still counts for detection.
    Bytes bad = dmxDatagram(Bytes{1});
    bad[4] = 1;
    consoles.back()->sendRaw(2, bad);
  }
  flush(2);
  HostDeviceList list;
  EXPECT_EQ(d().ContinueDetect(0, list.list(), 100), 1);
  ASSERT_EQ(list.count(), 20);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(descriptorAddress(list.record(i)), loopback(2 + unsigned(i)));
  }
}

TEST_F(FullDriver, ShortDatagramIsNotStoredButItsSenderIsCollected) {
  Console a(2);
  int h = connect(a);
  d().StartDetect();
  a.sendRaw(0, Bytes{0, 0, 0, 0, 0, 0, 5, 0, 9});  // 9 bytes: shorter than a header
  a.send(1, Bytes{7});
  expectLevel(h, 1, 0, 7);
  EXPECT_EQ(d().GetNumChannels(h, 0), 0);
  HostDeviceList list;
  d().ContinueDetect(0, list.list(), 11);
  ASSERT_EQ(list.count(), 1);
  EXPECT_EQ(descriptorAddress(list.record(0)), a.address());
  d().Disconnect(h);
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

TEST_F(FullDriver, LengthRulesForFirstAndEmptyDatagrams) {
  Console a(2);
  int h = connect(a);
  a.sendRaw(0, dmxDatagram(Bytes(1000, 4), 1100));  // length field above 1000
  expectLevel(h, 0, 999, 4);
  EXPECT_EQ(d().GetNumChannels(h, 0), 1000);

  a.send(1, Bytes{});  // empty: no buffer yet
  a.send(1, ramp(10));
  expectLevel(h, 1, 9, 10);
  EXPECT_EQ(d().GetNumChannels(h, 1), 10);

  // A length field beyond the bytes that arrived stores only those bytes.
  a.sendRaw(2, dmxDatagram(Bytes{5, 6}, 300));
  expectLevel(h, 2, 1, 6);
  EXPECT_EQ(d().GetNumChannels(h, 2), 300);
  unsigned char out[300];
  ASSERT_EQ(d().GetChannels(h, 2, 0, out, 300), 300);
  for (int i = 2; i < 300; ++i)
    ASSERT_EQ(out[i], 0) << i;
  d().Disconnect(h);
}

TEST_F(FullDriver, DatagramsThatAreNotLevelsAreNotStored) {
  Console a(2), stranger(3);
  int h = connect(a);
  a.send(0, Bytes{1, 1, 1});
  expectLevel(h, 0, 0, 1);

  Bytes flagged = dmxDatagram(Bytes{9, 9, 9});
  flagged[4] = 1;
  a.sendRaw(0, flagged);
  flagged[4] = 0;
  flagged[23] = 2;
  a.sendRaw(0, flagged);
  a.sendRaw(0, dmxDatagram(Bytes(1100, 9), 1000));  // over 1024 bytes in all
  stranger.send(0, Bytes{9, 9, 9});                 // not a bound console
  a.send(0, Bytes{2});
  expectLevel(h, 0, 0, 2);
  EXPECT_EQ(d().GetChannel(h, 0, 1), 1);
  EXPECT_EQ(d().GetChannel(h, 0, 2), 1);
  d().Disconnect(h);
}

// The receiver's account of a port: every datagram of the bound console
// counted once, by what became of it; the record versioned by its size.
TEST_F(FullDriver, PortStatisticsCountStoredAndRefusedDatagramsByReason) {
  Console a(2), stranger(3);
  int h = connect(a);
  auto statistics = [&](int port, std::uint32_t size = sizeof(PvPortStatistics)) {
    PvPortStatistics record{};
    record.size = size;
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
  EXPECT_EQ(statistics(5).stored, 0u);  // per port

  // An older host's record: only the fields it knows, and it learns how many.
  PvPortStatistics older{};
  std::memset(&older, 0xAB, sizeof older);
  older.size = PV_PORT_STATISTICS_MIN_SIZE;
  EXPECT_EQ(d().GetPortStatistics(h, 4, &older), 1);
  EXPECT_EQ(older.size, PV_PORT_STATISTICS_MIN_SIZE);
  EXPECT_EQ(older.stored, 2u);
  EXPECT_EQ(older.refusedShort, 0xABABABABu);

  // Refused without a word written: too small a record, no record, a port or
  // handle out of range, a console no longer bound.
  PvPortStatistics untouched{};
  untouched.size = 4;
  EXPECT_EQ(d().GetPortStatistics(h, 4, &untouched), 0);
  EXPECT_EQ(untouched.stored, 0u);
  EXPECT_EQ(d().GetPortStatistics(h, 4, nullptr), 0);
  untouched.size = sizeof untouched;
  EXPECT_EQ(d().GetPortStatistics(h, 16, &untouched), 0);
  EXPECT_EQ(d().GetPortStatistics(h, -1, &untouched), 0);
  EXPECT_EQ(d().GetPortStatistics(20, 0, &untouched), 0);
  d().Disconnect(h);
  EXPECT_EQ(d().GetPortStatistics(h, 4, &untouched), 0);
  EXPECT_EQ(untouched.stored, 0u);

  // Bound again, the counts start over.
  h = connect(a);
  EXPECT_EQ(statistics(4).stored, 0u);
  d().Disconnect(h);
}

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

  // A run writes level 0 into the channels it covers.
  a.send(0, Bytes(600, 77));
  expectLevel(h, 0, 599, 77);
  a.sendRaw(0, dmxDatagram(Bytes{0x01, 0xFE, 0x03, 0x02}, -1, true));
  expectLevel(h, 0, 4, 2);
  EXPECT_EQ(d().GetChannel(h, 0, 0), 1);
  for (int c : {1, 3, 5, 599})
    EXPECT_EQ(d().GetChannel(h, 0, c), 0) << c;

  a.sendRaw(0, dmxDatagram(Bytes{0xFE, 0x01, 0x02, 0x08}, -1, true));
  expectLevel(h, 0, 257, 8);
  EXPECT_EQ(d().GetChannel(h, 0, 256), 0);
  EXPECT_EQ(d().GetChannel(h, 0, 258), 0);

  // Plain data still keeps what lies beyond it.
  a.send(0, Bytes(600, 77));
  a.send(0, Bytes{9});
  expectLevel(h, 0, 0, 9);
  EXPECT_EQ(d().GetChannel(h, 0, 1), 77);
  d().Disconnect(h);
}

TEST_F(FullDriver, AnEncodedFirstDatagramGivesTheDecodedChannelCountWithinOneUniverseTo1000) {
  Console a(2);
  int h = connect(a);
  // One byte that encodes one lit channel: still a whole universe.
  a.sendRaw(0, dmxDatagram(Bytes{0x40}, -1, true));
  expectLevel(h, 0, 0, 0x40);
  EXPECT_EQ(d().GetNumChannels(h, 0), 512);
  unsigned char levels[1000];
  EXPECT_EQ(d().GetChannels(h, 0, 0, levels, 1000), 512);

  // 700 channels: a run of 510, a run of 189, then a level.
  a.sendRaw(1, dmxDatagram(Bytes{0xFE, 0x01, 0xFF, 0xFE, 0xBD, 0x05}, -1, true));
  expectLevel(h, 1, 699, 5);
  EXPECT_EQ(d().GetNumChannels(h, 1), 700);

  // Runs reaching past the buffer: 1000 at most.
  a.sendRaw(2, dmxDatagram(Bytes{0xFE, 0x01, 0xFF, 0xFE, 0x01, 0xFF, 0x06}, -1, true));
  flush(2);
  EXPECT_EQ(d().GetNumChannels(h, 2), 1000);
  d().Disconnect(h);
}

TEST_F(FullDriver, HandlesAreSharedPerConsoleAndFreedEntriesReused) {
  std::vector<std::unique_ptr<Console>> consoles;
  for (unsigned host = 2; host < 23; ++host)
    consoles.push_back(std::make_unique<Console>(host));

  int prior = -1;
  int h0 = connect(*consoles[0], &prior);
  EXPECT_EQ(prior, 0);
  EXPECT_EQ(connect(*consoles[0], &prior), h0);
  EXPECT_EQ(prior, 1);
  for (int i = 1; i < 5; ++i)
    EXPECT_EQ(connect(*consoles[size_t(i)]) & 0xFFFF, i);

  d().Disconnect(2);
  EXPECT_EQ(connect(*consoles[5]) & 0xFFFF, 2);  // the freed entry comes first
  for (int i = 6; i < 21; ++i)
    EXPECT_EQ(connect(*consoles[size_t(i)]) & 0xFFFF, i - 1);

  // Twenty consoles are bound: a twenty-first is refused, a bound one is not.
  EXPECT_EQ(connect(*consoles[2]) & 0xFFFF, 0xFFFF);
  EXPECT_EQ(connect(*consoles[20]) & 0xFFFF, 19);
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

TEST_F(FullDriver, RefusesDescriptorsOfOtherDrivers) {
  Console a(2);
  DeviceDescriptor other = a.descriptor();
  other.driverName[3] = 'X';
  EXPECT_EQ(d().Connect(&other, nullptr) & 0xFFFF, 0xFFFF);
  EXPECT_EQ(d().Connect(nullptr, nullptr) & 0xFFFF, 0xFFFF);
  DeviceDescriptor unterminated = a.descriptor();
  unterminated.driverName[18] = 'x';
  EXPECT_EQ(d().Connect(&unterminated, nullptr) & 0xFFFF, 0xFFFF);
}

TEST_F(FullDriver, GetChannelsCopiesWhatRemainsOfTheChannelCount) {
  Console a(2);
  int h = connect(a);
  a.send(0, ramp(100));
  expectLevel(h, 0, 99, 100);
  unsigned char out[1000] = {};
  EXPECT_EQ(d().GetChannels(h, 0, 90, out, 500), 10);
  EXPECT_EQ(out[0], 91);
  EXPECT_EQ(out[9], 100);
  EXPECT_EQ(d().GetChannels(h, 0, 3, out, 4), 4);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(d().GetChannels(h, 0, 100, out, 10), 0);
  EXPECT_EQ(d().GetChannels(h, 0, 200, out, 10), 0);
  EXPECT_EQ(d().GetChannels(h, 0, 0, out, -5), 0);
  out[0] = 0xAA;
  EXPECT_EQ(d().GetChannels(h, 0, -1, out, 10), 0);  // negative first: nothing
  EXPECT_EQ(out[0], 0xAA);
  d().Disconnect(h);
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
