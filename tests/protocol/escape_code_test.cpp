// The 0xFE escape code of level data: the decoder the receiver uses, the
// encoder the auto-focus run and console-sim use, and the two against an
// independent decoder written in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "autofocus/focus_codec.h"
#include "protocol/escape_code.h"

namespace pvtest {
namespace {

Bytes decode(const Bytes& data, unsigned char fill = 0xAA) {
  Bytes levels(1000, fill);
  pv::decodeEscapes(levels.data(), 1000, data.data(), int(data.size()));
  return levels;
}

Bytes encode(const Bytes& levels) {
  Bytes out(static_cast<std::size_t>(pv::maxEncodedBytes(int(levels.size()))));
  int length = pv::encodeEscapes(levels.data(), int(levels.size()), out.data());
  EXPECT_GE(length, 0);
  EXPECT_LE(length, int(out.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

Bytes zerosThen(std::size_t zeros, std::uint8_t level) {
  Bytes levels(zeros, 0);
  levels.push_back(level);
  return levels;
}

TEST(EscapeDecoding, LiteralsEscapedEscapesAndRuns) {
  Bytes l = decode({0x05, 0xFE, 0xFF, 0x07});
  EXPECT_EQ(l[0], 5);
  EXPECT_EQ(l[1], 0xFE);
  EXPECT_EQ(l[2], 7);
  EXPECT_EQ(l[3], 0xAA);

  l = decode({0xFE, 0x00, 0x09});
  EXPECT_EQ(l[0], 9);

  l = decode({0x01, 0xFE, 0x03, 0x02});
  EXPECT_EQ(l[0], 1);
  EXPECT_EQ(l[1], 0);
  EXPECT_EQ(l[3], 0);
  EXPECT_EQ(l[4], 2);

  l = decode({0xFE, 0x01, 0x02, 0x08});  // a run of 257
  EXPECT_EQ(l[256], 0);
  EXPECT_EQ(l[257], 8);
  EXPECT_EQ(l[258], 0xAA);
}

TEST(EscapeDecoding, CutOffEscapesEndTheDecoding) {
  Bytes l = decode({0x03, 0xFE});
  EXPECT_EQ(l[0], 3);
  EXPECT_EQ(l[1], 0xAA);
  l = decode({0x03, 0xFE, 0x01});
  EXPECT_EQ(l[1], 0xAA);
}

TEST(EscapeDecoding, WritesBeyondTheLevelsAreDroppedAndThePositionWraps) {
  // 129 runs of 510 carry the position past 65535 and back to 254.
  Bytes data;
  for (int i = 0; i < 129; ++i)
    data.insert(data.end(), {0xFE, 0x01, 0xFF});
  data.push_back(0x42);
  Bytes l = decode(data);
  EXPECT_EQ((129 * 510) % 65536, 254);
  EXPECT_EQ(l[254], 0x42);
  EXPECT_EQ(l[253], 0);
  EXPECT_EQ(l[255], 0);  // covered by the last run before the wrap

  Bytes over(1200, 0x11);
  l = decode(over);  // no write past the end (the sanitizers watch)
  EXPECT_EQ(l[999], 0x11);
}

TEST(EscapeDecoding, ReturnsTheChannelsTheDataCovered) {
  Bytes levels(1000);
  auto covered = [&](const Bytes& data) {
    return pv::decodeEscapes(levels.data(), 1000, data.data(), int(data.size()));
  };
  EXPECT_EQ(covered({}), 0);
  EXPECT_EQ(covered({0x05, 0xFE, 0xFF, 0x07}), 3);
  EXPECT_EQ(covered({0xFE, 0x01, 0x02, 0x08}), 258);
  EXPECT_EQ(covered({0x01, 0xFE}), 1);  // a cut-off escape covers nothing
  // Beyond the levels and past the 16-bit wrap the count goes on.
  Bytes runs;
  for (int i = 0; i < 129; ++i)
    runs.insert(runs.end(), {0xFE, 0x01, 0xFF});
  EXPECT_EQ(covered(runs), 129 * 510);
}

TEST(EscapeEncoder, WritesTheCodesOfEachRunLength) {
  EXPECT_EQ(encode({0, 0, 0, 9}), (Bytes{0xFE, 0x03, 0x09}));
  EXPECT_EQ(encode({0, 7}), (Bytes{0x00, 0x07}));  // one zero as a literal
  EXPECT_EQ(encode({0xFE}), (Bytes{0xFE, 0xFF}));
  EXPECT_EQ(encode({0, 0, 5}), (Bytes{0xFE, 0x02, 0x05}));
  EXPECT_EQ(encode(zerosThen(254, 1)), (Bytes{0xFE, 0xFE, 0x01}));  // 0xFE 254 is a run
  EXPECT_EQ(encode(zerosThen(255, 1)), (Bytes{0xFE, 0x01, 0x00, 0x01}));
  EXPECT_EQ(encode(zerosThen(300, 1)), (Bytes{0xFE, 0x01, 0x2D, 0x01}));
  EXPECT_EQ(encode(zerosThen(510, 1)), (Bytes{0xFE, 0x01, 0xFF, 0x01}));
  // Above 510: blocks of 510, then the rest by the same rules.
  EXPECT_EQ(encode(zerosThen(511, 1)), (Bytes{0xFE, 0x01, 0xFF, 0x00, 0x01}));
  EXPECT_EQ(encode(zerosThen(512, 1)), (Bytes{0xFE, 0x01, 0xFF, 0xFE, 0x02, 0x01}));
  EXPECT_EQ(encode(zerosThen(1020, 1)), (Bytes{0xFE, 0x01, 0xFF, 0xFE, 0x01, 0xFF, 0x01}));
  EXPECT_EQ(encode(zerosThen(1021, 1)), (Bytes{0xFE, 0x01, 0xFF, 0xFE, 0x01, 0xFF, 0x00, 0x01}));
  EXPECT_EQ(encode({7, 0, 9}), (Bytes{7, 0, 9}));
  EXPECT_EQ(encode({0xFE, 0xFF, 0xFD}), (Bytes{0xFE, 0xFF, 0xFF, 0xFD}));
  // Zeros at the end are left out.
  EXPECT_EQ(encode({3, 0, 0, 0}), (Bytes{0x03}));
  EXPECT_EQ(encode({}), Bytes{});
}

TEST(EscapeEncoder, RandomLevelsComeBackThroughAnIndependentDecoder) {
  std::mt19937 random(20240607);
  for (int round = 0; round < 5000; ++round) {
    std::size_t count = std::uniform_int_distribution<std::size_t>(0, 1024)(random);
    // Vary how sparse the pattern is, and favour the special levels 0 and 0xFE.
    double zeroShare = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    std::bernoulli_distribution zero(zeroShare);
    std::bernoulli_distribution escape(0.1);
    std::uniform_int_distribution<int> level(1, 255);
    Bytes levels(count);
    for (auto& l : levels)
      l = zero(random) ? 0 : escape(random) ? 0xFE : std::uint8_t(level(random));

    Bytes encoded = encode(levels);
    auto decoded = decodeFocusData(encoded, count);
    ASSERT_TRUE(decoded) << "round " << round;
    EXPECT_EQ(*decoded, levels) << "round " << round;
    EXPECT_LE(encoded.size(), encodedLengthBound(levels)) << "round " << round;

    // The driver's own decoder reads the same levels back.
    Bytes driverDecoded(count, 0x55);
    pv::decodeEscapes(driverDecoded.data(), int(count), encoded.data(), int(encoded.size()));
    std::size_t used = count;
    while (used > 0 && levels[used - 1] == 0)
      --used;  // channels past the data keep what they held
    EXPECT_TRUE(
        std::equal(levels.begin(), levels.begin() + std::ptrdiff_t(used), driverDecoded.begin()))
        << "round " << round;
  }
}

TEST(EscapeEncoder, OddInputsRoundTrip) {
  Bytes allEscapes(1024, 0xFE);
  Bytes encoded = encode(allEscapes);
  EXPECT_EQ(encoded.size(), 2048u);  // the worst case: two bytes per level
  EXPECT_EQ(decodeFocusData(encoded, 1024), allEscapes);

  EXPECT_TRUE(encode(Bytes(1024, 0)).empty());

  Bytes lastOnly(1024, 0);
  lastOnly[1023] = 0xFE;
  encoded = encode(lastOnly);
  EXPECT_EQ(encoded, (Bytes{0xFE, 0x01, 0xFF, 0xFE, 0x01, 0xFF, 0xFE, 0x03, 0xFE, 0xFF}));
  EXPECT_EQ(decodeFocusData(encoded, 1024), lastOnly);

  Bytes alternating(1024);
  for (std::size_t i = 0; i < alternating.size(); ++i)
    alternating[i] = i % 2 ? 0xFE : 0;  // single zeros between escapes
  encoded = encode(alternating);
  EXPECT_EQ(encoded.size(), 512u * 3);
  EXPECT_EQ(decodeFocusData(encoded, 1024), alternating);

  Bytes full(1024);
  for (std::size_t i = 0; i < full.size(); ++i)
    full[i] = std::uint8_t(i % 255 + 1);
  EXPECT_EQ(encode(full).size(), 1024u + 4);  // level 0xFE appears four times
  EXPECT_EQ(decodeFocusData(encode(full), 1024), full);
}

TEST(EscapeDecoder, OddDataNeverWritesPastTheLevels) {
  // Runs far beyond the levels, escapes cut off at the end, and escapes only.
  Bytes levels(1024, 0x11);
  Bytes runs = {0xFE, 0x01, 0xFF, 0xFE, 0x01, 0xFF, 0xFE, 0x01, 0xFF, 0x07, 0xFE};
  pv::decodeEscapes(levels.data(), 1024, runs.data(), int(runs.size()));
  EXPECT_EQ(levels, Bytes(1024, 0));  // the literal 7 falls at 1530 and is dropped

  Bytes escapes(2048, 0xFE);  // 0xFE 0xFE: runs of 254
  Bytes small(10, 0x22);
  pv::decodeEscapes(small.data(), 10, escapes.data(), int(escapes.size()));
  EXPECT_EQ(small, Bytes(10, 0));

  Bytes cut = {0x05, 0xFE, 0x01};
  Bytes three(3, 0x33);
  pv::decodeEscapes(three.data(), 3, cut.data(), int(cut.size()));
  EXPECT_EQ(three, (Bytes{0x05, 0x33, 0x33}));
}

}  // namespace
}  // namespace pvtest
