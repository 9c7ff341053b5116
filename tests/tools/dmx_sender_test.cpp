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

// still is dark, chase lights one channel at a time in order, and a hold
// wins over either pattern on its own port only.
TEST(DmxLevels, PatternsAndHeldChannels) {
  namespace cs = pv::consolesim;
  Bytes levels(32, 9);
  cs::fillLevels(0, 0, 3.0, levels.data(), 32, cs::Pattern::Still);
  EXPECT_EQ(levels, Bytes(32, 0));
  for (int step : {0, 1, 31, 32, 45}) {
    cs::fillLevels(0, 0, step / cs::kChaseStepsPerSecond, levels.data(), 32, cs::Pattern::Chase);
    EXPECT_EQ(std::count(levels.begin(), levels.end(), 255), 1) << step;
    EXPECT_EQ(levels[static_cast<std::size_t>(step % 32)], 255) << step;
  }
  std::vector<cs::LevelHold> holds = {{0, 1, 24, 255}, {1, 5, 5, 77}, {0, 3, 3, 10}};
  cs::fillLevels(0, 0, 1.0, levels.data(), 32, cs::Pattern::Wave, holds);
  EXPECT_EQ(Bytes(levels.begin(), levels.begin() + 2), Bytes(2, 255));
  EXPECT_EQ(levels[2], 10);  // the later hold wins
  EXPECT_EQ(Bytes(levels.begin() + 3, levels.begin() + 24), Bytes(21, 255));
  cs::fillLevels(0, 1, 1.0, levels.data(), 32, cs::Pattern::Still, holds);
  Bytes expected(32, 0);
  expected[4] = 77;
  EXPECT_EQ(levels, expected);
}

}  // namespace
