// Load and unload of both drivers: unloading always stops the receiver and
// frees the ports, whatever the host left running, and a reload starts fresh.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/udp_socket.h"
#include "support/driver_test.h"

namespace pvtest {
namespace {

// Binds the port on address 0 and closes it again. The return compares the handle as it was when
// bound, so it reports whether the bind succeeded even after the close.
bool portIsFree(std::uint16_t port) {
  auto socket = boundUdp(0, port);
  pv::platform::socketClose(socket);
  return socket != pv::platform::kNoSocket;
}

TEST(DriverLifecycle, UnloadEndsARunningDetection) {
  for (const char* path : {PV_HALCYN_LIB, PV_DORVATINE_LIB}) {
    DriverLibrary driver(path);
    driver.StartDetect();
    // While detection runs, the driver holds UDP 4097, so the host cannot bind it.
    EXPECT_FALSE(portIsFree(4097)) << path;
    EXPECT_TRUE(driver.unload()) << path;
    EXPECT_TRUE(portIsFree(4097)) << path;
  }
}

// However often a detection is (re)started, it holds one socket reference:
// finishing it, or unloading, stops the receiver and frees every port, and a
// datagram afterwards meets no receiver of an unmapped library.
TEST(DriverLifecycle, ARestartedDetectionHoldsOneReference) {
  for (const char* path : {PV_HALCYN_LIB, PV_DORVATINE_LIB}) {
    for (bool finish : {true, false}) {
      DriverLibrary driver(path);
      Console a(2), b(3), marker(kMarkerHost);
      DeviceDescriptor md = marker.descriptor();
      driver.StartDetect();
      int hm = driver.Connect(&md, nullptr);
      a.send(0, Bytes{1});
      // The marker's datagram is handled after a's, so once the marker's value is seen on hm, a's
      // datagram has been processed too.
      marker.send(0, Bytes{1});  // handled after a's datagram
      EXPECT_TRUE(eventually([&] { return driver.GetChannel(hm, 0, 0) == 1; })) << path;
      // Two restarts in a row must still leave a single reference, as checked when ContinueDetect
      // or unload frees 4097.
      driver.StartDetect();  // a fresh list: a is forgotten
      driver.StartDetect();
      b.send(1, Bytes{1});
      marker.send(1, Bytes{5});
      EXPECT_TRUE(eventually([&] { return driver.GetChannel(hm, 1, 0) == 5; })) << path;
      driver.Disconnect(hm);
      if (finish) {
        HostDeviceList list;
        // Reads the list after the marker handle is released; the list holds b and the marker,
        // proving the restart dropped a.
        EXPECT_EQ(driver.ContinueDetect(7, list.list(), 11), 1);
        ASSERT_EQ(list.count(), 2) << path;  // b and the marker, not a
        EXPECT_EQ(descriptorAddress(list.record(0)), b.address());
        EXPECT_TRUE(portIsFree(4097)) << path << ": the detection's one reference was dropped";
        EXPECT_TRUE(portIsFree(4097 + 5));
      }
      EXPECT_TRUE(driver.unload()) << path;
      EXPECT_TRUE(portIsFree(4097)) << path;
      // Sending after unload, then waiting 50 ms, gives any receiver left running in the unmapped
      // code time to fault before the next round.
      a.send(0, Bytes{1});
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

// A released handle's console is no longer ours to send to.
TEST(DriverLifecycle, MidiToAReleasedHandleSendsNothing) {
  for (const char* path : {PV_HALCYN_LIB, PV_DORVATINE_LIB}) {
    DriverLibrary driver(path);
    auto midiIn = boundUdp(loopback(2), 1350);
    ASSERT_NE(midiIn, pv::platform::kNoSocket);
    Console a(2);
    DeviceDescriptor descriptor = a.descriptor();
    int h = driver.Connect(&descriptor, nullptr);
    const unsigned char note[] = {0x90, 0x3C, 0x7F};
    // 13 bytes go out: the 3 MIDI bytes plus a 10-byte header.
    EXPECT_EQ(driver.SendMIDI(h, 0, 3, note), 13) << path;
    driver.Disconnect(h);
    EXPECT_EQ(driver.SendMIDI(h, 0, 3, note), 0) << path;
    // Handle 5 was never returned by Connect, so nothing is sent.
    EXPECT_EQ(driver.SendMIDI(5, 0, 3, note), 0) << path << ": never bound";
    unsigned char datagram[64];
    int received = 0;
    while (eventually([&] { return receiveNow(midiIn, datagram, 64) > 0; }, 0.2))
      ++received;
    EXPECT_EQ(received, 1) << path;
    pv::platform::socketClose(midiIn);
    EXPECT_TRUE(driver.unload());
  }
}

TEST(DriverLifecycle, UnloadReleasesBoundConsoles) {
  for (const char* path : {PV_HALCYN_LIB, PV_DORVATINE_LIB}) {
    DriverLibrary driver(path);
    Console a(2);
    DeviceDescriptor descriptor = a.descriptor();
    int h = driver.Connect(&descriptor, nullptr);
    // Connecting the same descriptor a second time must not leave a second binding that outlives
    // unload.
    driver.Connect(&descriptor, nullptr);
    a.send(0, Bytes{9});
    EXPECT_TRUE(eventually([&] { return driver.GetChannel(h, 0, 0) == 9; })) << path;
    EXPECT_TRUE(driver.unload()) << path;
    EXPECT_TRUE(portIsFree(4097)) << path;
    a.send(0, Bytes{9});  // nothing listens any more; nothing may crash
  }
}

TEST(DriverLifecycle, ReloadStartsWithAnEmptyTable) {
  Console a(2), b(3);
  DeviceDescriptor da = a.descriptor(), db = b.descriptor();
  {
    DriverLibrary driver(PV_HALCYN_LIB);
    driver.Connect(&da, nullptr);
    // The low 16 bits hold the table slot: a took slot 0, so b gets slot 1.
    EXPECT_EQ(driver.Connect(&db, nullptr) & 0xFFFF, 1);
    EXPECT_TRUE(driver.unload());
  }
  DriverLibrary driver(PV_HALCYN_LIB);
  // After a reload the table is empty, so b now takes slot 0 and slot 1 reports no channels.
  EXPECT_EQ(driver.Connect(&db, nullptr) & 0xFFFF, 0);
  EXPECT_EQ(driver.GetNumChannels(1, 0), 0);
  EXPECT_TRUE(driver.unload());
}

TEST(DriverLifecycle, ReceiverRestartsAfterTheLastReferenceIsDropped) {
  DriverLibrary driver(PV_HALCYN_LIB);
  Console a(2);
  DeviceDescriptor descriptor = a.descriptor();
  for (int round = 1; round <= 3; ++round) {
    HostDeviceList list;
    driver.StartDetect();
    // With no console sending during detection, ContinueDetect returns 1 and drops the detection's
    // reference, so 4097 is free again.
    EXPECT_EQ(driver.ContinueDetect(0, list.list(), 11), 1);
    EXPECT_TRUE(portIsFree(4097));
    int h = driver.Connect(&descriptor, nullptr);
    // Each round sends a different value (1, 2, 3), so a stale reading from an earlier round
    // cannot pass.
    a.send(4, Bytes{std::uint8_t(round)});
    EXPECT_TRUE(eventually([&] { return driver.GetChannel(h, 4, 0) == round; }));
    driver.Disconnect(h);
    // Releasing the only handle frees the receiving port again, so the next round starts the
    // receiver anew.
    EXPECT_TRUE(portIsFree(4097 + 4));
  }
  EXPECT_TRUE(driver.unload());
}

TEST(DriverLifecycle, DescriptorsAreAcceptedByEitherDriver) {
  Console a(2), marker(kMarkerHost);
  DeviceDescriptor markerDescriptor = marker.descriptor();
  HostDeviceList fromReduced, fromFull;
  // Each driver detects a into its own list, so each list's first record can then be handed to the
  // other driver.
  for (auto [path, list] :
       {std::pair{PV_DORVATINE_LIB, &fromReduced}, {PV_HALCYN_LIB, &fromFull}}) {
    DriverLibrary driver(path);
    driver.StartDetect();
    int hm = driver.Connect(&markerDescriptor, nullptr);
    a.send(0, Bytes{1});
    marker.send(0, Bytes{1});  // handled after a's datagram
    EXPECT_TRUE(eventually([&] { return driver.GetChannel(hm, 0, 0) == 1; })) << path;
    driver.ContinueDetect(0, list->list(), 11);
    ASSERT_GE(list->count(), 1) << path;
    EXPECT_EQ(descriptorAddress(list->record(0)), a.address());
    EXPECT_TRUE(driver.unload());
  }
  DriverLibrary full(PV_HALCYN_LIB);
  // A descriptor listed by the reduced driver binds in the full driver at slot 0, and the reverse
  // below.
  EXPECT_EQ(full.Connect(&fromReduced.record(0), nullptr) & 0xFFFF, 0);
  EXPECT_TRUE(full.unload());
  DriverLibrary reduced(PV_DORVATINE_LIB);
  EXPECT_EQ(reduced.Connect(&fromFull.record(0), nullptr) & 0xFFFF, 0);
  EXPECT_TRUE(reduced.unload());
}

}  // namespace
}  // namespace pvtest
