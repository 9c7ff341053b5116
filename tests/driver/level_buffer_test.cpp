// The level buffer on its own.
#include <gtest/gtest.h>

#include <vector>

#include "driver_core/level_buffer.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A fresh buffer reads zero beyond what was stored, and every sub-range read back must match the
// source bytes exactly.
TEST(LevelBuffer, RangesAcrossWordBoundaries) {
  pv::LevelBuffer buffer;
  Bytes levels(1000);
  for (int i = 0; i < 1000; ++i)
    levels[size_t(i)] = static_cast<unsigned char>(i * 7);
  buffer.storeFromStart(levels.data(), 13);
  EXPECT_EQ(buffer.load(12), levels[12]);
  EXPECT_EQ(buffer.load(13), 0);
  buffer.storeFromStart(levels.data(), 1000);
  // Starts and counts are spread so that ranges begin and end at varied offsets; the last count,
  // 1000 - first, runs each start to the very end.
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
  EXPECT_EQ(buffer.bytes()[500], levels[500]);
}

}  // namespace
