// The escape decoder and the level buffer on their own.
#include <gtest/gtest.h>

#include <vector>

#include "driver_core/level_buffer.h"
#include "protocol/escape_code.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Every level starts at `fill`, so 0xAA marks each level the decoder did not write.
Bytes decode(const Bytes& data, unsigned char fill = 0xAA) {
  Bytes levels(1000, fill);
  pv::decodeEscapes(levels.data(), 1000, data.data(), int(data.size()));
  return levels;
}

TEST(EscapeDecoding, LiteralsEscapedEscapesAndRuns) {
  // 0xFE 0xFF stands for a literal 0xFE, so 7 lands at level 2.
  Bytes l = decode({0x05, 0xFE, 0xFF, 0x07});
  EXPECT_EQ(l[0], 5);
  EXPECT_EQ(l[1], 0xFE);
  EXPECT_EQ(l[2], 7);
  EXPECT_EQ(l[3], 0xAA);

  // 0xFE 0x00 is a run of no zeros, so 9 lands at level 0.
  l = decode({0xFE, 0x00, 0x09});
  EXPECT_EQ(l[0], 9);

  // 0xFE n writes n zero levels: 0xFE 0x03 zeros levels 1 to 3, and 2 lands at level 4.
  l = decode({0x01, 0xFE, 0x03, 0x02});
  EXPECT_EQ(l[0], 1);
  EXPECT_EQ(l[1], 0);
  EXPECT_EQ(l[3], 0);
  EXPECT_EQ(l[4], 2);

  // After 0xFE 0x01 the next byte is added to 255: 0x02 gives 257 zeros at levels 0 to 256, and
  // 0xFF below gives 510.
  l = decode({0xFE, 0x01, 0x02, 0x08});  // a run of 257
  EXPECT_EQ(l[256], 0);
  EXPECT_EQ(l[257], 8);
  EXPECT_EQ(l[258], 0xAA);
}

TEST(EscapeDecoding, CutOffEscapesEndTheDecoding) {
  // An escape with nothing after it stops the decoding, as does 0xFE 0x01 without its count byte.
  Bytes l = decode({0x03, 0xFE});
  EXPECT_EQ(l[0], 3);
  EXPECT_EQ(l[1], 0xAA);
  l = decode({0x03, 0xFE, 0x01});
  EXPECT_EQ(l[1], 0xAA);
}

TEST(EscapeDecoding, WritesBeyondTheLevelsAreDroppedAndThePositionWraps) {
  // 129 runs of 510 carry the position past 65535 and back to 254.
  Bytes data;
  // Each run moves the position by 510; 129 × 510 = 65790, which wraps to 254 in 16 bits, and
  // positions from 1000 up write nothing.
  for (int i = 0; i < 129; ++i)
    data.insert(data.end(), {0xFE, 0x01, 0xFF});
  data.push_back(0x42);
  Bytes l = decode(data);
  EXPECT_EQ((129 * 510) % 65536, 254);
  EXPECT_EQ(l[254], 0x42);
  EXPECT_EQ(l[253], 0);
  EXPECT_EQ(l[255], 0);  // covered by the last run before the wrap

  // 1200 literals: levels 0 to 999 are written and the last 200 are dropped.
  Bytes over(1200, 0x11);
  l = decode(over);  // no write past the end (the sanitizers watch)
  EXPECT_EQ(l[999], 0x11);
}

TEST(LevelBuffer, RangesAcrossWordBoundaries) {
  pv::LevelBuffer buffer;
  Bytes levels(1000);
  for (int i = 0; i < 1000; ++i)
    levels[size_t(i)] = static_cast<unsigned char>(i * 7);
  // Stores only 13 levels, so level 13 keeps its starting 0.
  buffer.storeFromStart(levels.data(), 13);
  EXPECT_EQ(buffer.load(12), levels[12]);
  EXPECT_EQ(buffer.load(13), 0);
  buffer.storeFromStart(levels.data(), 1000);
  // Starts of 0, 1, 5, 7, 8 with counts of 1, 3, 8 and 9 put range ends on and beside multiples of
  // 8, and 1000 - first reads to the end.
  for (int first : {0, 1, 5, 7, 8, 333, 992}) {
    for (int count : {1, 3, 8, 9, 1000 - first}) {
      if (first + count > 1000)
        continue;
      Bytes out(static_cast<size_t>(count));
      buffer.loadRange(first, out.data(), count);
      ASSERT_EQ(out, Bytes(levels.begin() + first, levels.begin() + first + count))
          << first << "+" << count;
    }
  }
  // bytes() exposes the stored levels as a plain array with the same contents loadRange returns.
  EXPECT_EQ(buffer.bytes()[500], levels[500]);
}

}  // namespace
