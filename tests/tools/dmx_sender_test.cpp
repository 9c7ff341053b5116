// console-sim's DMX datagrams: the header and data the driver reads, encoded or
// plain, and levels that move over time.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tools/console-sim/dmx_sender.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes zeros(int count) {
  return Bytes(static_cast<std::size_t>(count), 0);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(DmxDatagram, HeaderAndEncodedDataAsTheDriverReadsThem) {
  Bytes levels = concat({{10, 0xFE}, zeros(20), {30}, zeros(100)});
  Bytes datagram = pv::consolesim::buildDmxDatagram(3, levels.data(), 123, true);
  ASSERT_GE(datagram.size(), 24u);
  EXPECT_EQ(datagram[4], 0);
  EXPECT_EQ(datagram[23], 0);
  EXPECT_EQ(datagram[5], 1);
  unsigned length = datagram[6] | (datagram[7] << 8);
  EXPECT_EQ(length, datagram.size() - 24);
  Bytes data(datagram.begin() + 24, datagram.end());
  EXPECT_EQ(data, (Bytes{10, 0xFE, 0xFF, 0xFE, 20, 30}));

  Bytes plain = pv::consolesim::buildDmxDatagram(0, levels.data(), 123, false);
  EXPECT_EQ(plain[5], 0);
  EXPECT_EQ(plain[6] | (plain[7] << 8), 123);
  EXPECT_EQ(Bytes(plain.begin() + 24, plain.end()), Bytes(levels.begin(), levels.begin() + 123));
}

TEST(DmxDatagram, EncodedDataTooLongForTheDriverGoPlain) {
  // 600 levels of 0xFE take 1200 encoded bytes, beyond the 1000 the driver stores.
  Bytes levels(600, 0xFE);
  Bytes datagram = pv::consolesim::buildDmxDatagram(0, levels.data(), 600, true);
  EXPECT_EQ(datagram[5], 0);
  EXPECT_EQ(datagram[6] | (datagram[7] << 8), 600);
  EXPECT_EQ(datagram.size(), 24u + 600u);
}

TEST(DmxLevels, MoveOverTimeAndDifferBetweenConsolesAndPorts) {
  Bytes a(512), b(512), c(512), d(512);
  pv::consolesim::fillLevels(0, 0, 0.0, a.data(), 512);
  pv::consolesim::fillLevels(0, 0, 0.5, b.data(), 512);
  pv::consolesim::fillLevels(1, 0, 0.0, c.data(), 512);
  pv::consolesim::fillLevels(0, 1, 0.0, d.data(), 512);
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a, d);
  EXPECT_GT(std::count_if(a.begin(), a.end(), [](std::uint8_t v) { return v > 0; }), 100);
}

}  // namespace
