// Whole numbers in the tools' arguments and input files: decimal only, the
// whole text, within the range asked for.
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "tools/common/number_text.h"

namespace {

using pv::tools::parseWhole;

TEST(NumberText, WholeNumbersAreDecimalAndWithinTheirRange) {
  EXPECT_EQ(parseWhole("255", 0, 255), 255);
  EXPECT_EQ(parseWhole("-7", -10, 10), -7);
  EXPECT_EQ(parseWhole("+7", -10, 10), 7);
  EXPECT_EQ(parseWhole(" 7", 0, 10), 7);  // as strtoll reads it
  EXPECT_EQ(parseWhole("010", 0, 100), 10);
  EXPECT_EQ(parseWhole("-2147483648", INT32_MIN, INT32_MAX), INT32_MIN);
  EXPECT_EQ(parseWhole("2147483647", INT32_MIN, INT32_MAX), INT32_MAX);
  for (const char* text : {"", " ", "-", "256", "-1", "7 ", "7x", "1e2", "5.0", "0x10"}) {
    EXPECT_EQ(parseWhole(text, 0, 255), std::nullopt) << '"' << text << '"';
  }
  EXPECT_EQ(parseWhole("2147483648", INT32_MIN, INT32_MAX), std::nullopt);
  // Beyond what a long long holds is refused, not clamped into the range.
  EXPECT_EQ(parseWhole("99999999999999999999", 0, LLONG_MAX), std::nullopt);
  EXPECT_EQ(parseWhole("-99999999999999999999", LLONG_MIN, 0), std::nullopt);
}

}  // namespace
