// The reduced driver: six ports, data always stored plain, every MIDI message
// sent, the configuration callback never called.
#include <gtest/gtest.h>

#include "platform/udp_socket.h"
#include "support/driver_test.h"
#include "support/published_values.h"

namespace pvtest {
namespace {

// Each test gets a fresh load of the reduced library through DriverTest, and an unload check after
// it.
class ReducedDriver : public DriverTest {
 protected:
  ReducedDriver() : DriverTest(PV_DORVATINE_LIB) {}
};

int neverCalled(int, void*) {
  ADD_FAILURE() << "the reduced driver called the configuration callback";
  return 5;
}

TEST_F(ReducedDriver, ReportsItsOwnFixedValues) {
  EXPECT_EQ(d().GetNumPorts(), kDorvatineValues.ports);
  EXPECT_EQ(d().GetDriverCaps(), kDorvatineValues.driverCaps);
  EXPECT_EQ(d().GetDevCaps(), kDorvatineValues.devCaps);
  int a = 0, b = 0;
  d().GetVersionInfo(&a, &b);
  EXPECT_EQ(a, kDorvatineValues.versionMajor);
  EXPECT_EQ(b, kDorvatineValues.versionMinor);
  // Registering the callback must not call it, while the full driver calls its callback at once.
  d().SetConfigCallback(3, neverCalled);
  // Exactly the eighteen entry points, none of the full driver's others.
  EXPECT_EQ(d().symbol("StartPatch"), nullptr);
  EXPECT_EQ(d().symbol("SendBlindAFSelection"), nullptr);
  EXPECT_EQ(d().symbol("GetBrandingString"), nullptr);
}

TEST_F(ReducedDriver, ReceivesSixPortsOnly) {
  Console a(2);
  int h = connect(a);
  a.send(5, Bytes{11, 12});
  // Ports map to UDP 4097 plus the port index, so port 6 is 4103, outside this driver's ports 0 to
  // 5.
  a.send(6, Bytes{13});  // UDP 4103 is not one of this driver's ports
  EXPECT_TRUE(eventually([&] { return d().GetChannel(h, 5, 1) == 12; }));
  EXPECT_EQ(d().GetNumChannels(h, 5), 2);
  // Nothing was stored for port 6: its count and its channels read 0.
  EXPECT_EQ(d().GetNumChannels(h, 6), 0);
  EXPECT_EQ(d().GetChannel(h, 6, 0), 0);
  // Binding UDP 4103 here only succeeds if the driver has not bound it.
  auto probe = boundUdp(0, 4097 + 6);
  EXPECT_NE(probe, pv::platform::kNoSocket) << "the reduced driver holds UDP 4103";
  pv::platform::socketClose(probe);
  d().Disconnect(h);
}

TEST_F(ReducedDriver, StoresEncodedDataByteForByte) {
  Console a(2);
  int h = connect(a);
  // The escape flag is set, but the bytes 0x05 0xFE 0xFF are stored as three levels; the full
  // driver would decode 0xFE 0xFF to one level.
  a.sendRaw(0, dmxDatagram(Bytes{0x05, 0xFE, 0xFF}, -1, true));
  EXPECT_TRUE(eventually([&] { return d().GetChannel(h, 0, 2) == 0xFF; }));
  EXPECT_EQ(d().GetChannel(h, 0, 0), 5);
  EXPECT_EQ(d().GetChannel(h, 0, 1), 0xFE);
  EXPECT_EQ(d().GetNumChannels(h, 0), 3);
  d().Disconnect(h);
}

TEST_F(ReducedDriver, SendsEveryMidiMessage) {
  Console a(2);
  auto listener = boundUdp(loopback(2), 1350);
  ASSERT_NE(listener, pv::platform::kNoSocket);
  int h = connect(a);
  const unsigned char message[7] = {0xF0, 1, 2, 3, 4, 5, 0x30};
  // SendMIDI returns the datagram length: 17 for this 7-byte message, its last byte landing at
  // offset 16, the end of the datagram.
  EXPECT_EQ(d().SendMIDI(h, 0, 7, message), 17);
  unsigned char got[64];
  int n = -1;
  EXPECT_TRUE(eventually([&] {
    n = receiveNow(listener, got, sizeof got);
    return n >= 0;
  }));
  EXPECT_EQ(n, 17);
  EXPECT_EQ(got[16], 0x30);
  pv::platform::socketClose(listener);
  d().Disconnect(h);
}

}  // namespace
}  // namespace pvtest
