// console-sim's escape encoder, checked against the driver's own decoder: what
// the simulated console sends must come out of the driver as the levels it meant.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "protocol/escape_code.h"
#include "tools/console-sim/dmx_sender.h"
#include "tools/console-sim/escape_encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using pv::consolesim::encodeEscapes;

constexpr int kLevels = 1000;

Bytes encode(const Bytes& levels) {
  return encodeEscapes(levels.data(), static_cast<int>(levels.size()));
}

// Decodes into a buffer full of `stale`, as a port buffer that earlier frames filled.
Bytes decode(const Bytes& data, std::uint8_t stale) {
  Bytes levels(kLevels, stale);
  pv::decodeEscapes(levels.data(), kLevels, data.data(), static_cast<int>(data.size()));
  return levels;
}

// Encodes, decodes, and expects the levels back; channels past the last
// non-zero level are not sent, so they keep what the buffer held.
void expectRoundTrip(const Bytes& levels) {
  Bytes encoded = encode(levels);
  Bytes decoded = decode(encoded, 0xAA);
  std::size_t sent = levels.size();
  while (sent > 0 && levels[sent - 1] == 0)
    --sent;
  for (std::size_t i = 0; i < sent; ++i)
    ASSERT_EQ(decoded[i], levels[i]) << "channel " << i;
  for (std::size_t i = sent; i < kLevels; ++i)
    ASSERT_EQ(decoded[i], 0xAA) << "channel " << i;
}

Bytes zeros(int count) {
  return Bytes(static_cast<std::size_t>(count), 0);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(EscapeEncoder, ChoosesTheShortestFormForEachRunLength) {
  EXPECT_EQ(encode({7, 0, 9}), (Bytes{7, 0, 9}));  // one zero is a level: 0xFE 0x01 is taken
  EXPECT_EQ(encode(concat({{7}, zeros(2), {9}})), (Bytes{7, 0xFE, 2, 9}));
  EXPECT_EQ(encode(concat({{7}, zeros(254), {9}})), (Bytes{7, 0xFE, 254, 9}));
  // 255 cannot be 0xFE 0xFF (a literal 0xFE): it takes the long form.
  EXPECT_EQ(encode(concat({{7}, zeros(255), {9}})), (Bytes{7, 0xFE, 1, 0, 9}));
  EXPECT_EQ(encode(concat({{7}, zeros(510), {9}})), (Bytes{7, 0xFE, 1, 255, 9}));
  EXPECT_EQ(encode(concat({{7}, zeros(511), {9}})), (Bytes{7, 0xFE, 1, 255, 0, 9}));
  EXPECT_EQ(encode(concat({{7}, zeros(512), {9}})), (Bytes{7, 0xFE, 1, 255, 0xFE, 2, 9}));
  EXPECT_EQ(encode(concat({zeros(3), {9}})), (Bytes{0xFE, 3, 9}));
}

TEST(EscapeEncoder, EscapesLiteralFeAndDropsTrailingZeros) {
  EXPECT_EQ(encode({0xFE, 0xFF, 0xFD}), (Bytes{0xFE, 0xFF, 0xFF, 0xFD}));
  EXPECT_EQ(encode(concat({{5}, zeros(600)})), (Bytes{5}));
  EXPECT_TRUE(encode(zeros(512)).empty());
  EXPECT_TRUE(encode({}).empty());
}

TEST(EscapeEncoder, RoundTripsThroughTheDriversDecoder) {
  expectRoundTrip(concat({{1}, zeros(255), {0xFE}, zeros(1), {2}, zeros(510), {3}}));
  expectRoundTrip(concat({zeros(999), {0xFE}}));
  expectRoundTrip(Bytes(1000, 0xFE));

  std::mt19937 random(12345);
  for (int trial = 0; trial < 300; ++trial) {
    Bytes levels;
    int length = static_cast<int>(random() % (kLevels + 1));
    while (static_cast<int>(levels.size()) < length) {
      // Mix long zero runs, escape bytes and ordinary levels.
      switch (random() % 4) {
        case 0:
          levels.resize(levels.size() + random() % 700, 0);
          break;
        case 1:
          levels.push_back(0xFE);
          break;
        default:
          levels.push_back(static_cast<std::uint8_t>(random()));
      }
    }
    levels.resize(static_cast<std::size_t>(length));
    expectRoundTrip(levels);
  }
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
