// Case in names: only the 26 ASCII letters fold; every other byte, those
// next to the letters and above 0x7F included, stands for itself.
#include <gtest/gtest.h>

#include <string>

#include "platform/text_case.h"

namespace {

TEST(TextCase, OnlyAsciiLettersChangeCase) {
  // Covers all 256 byte values, passed through char, so bytes above 0x7F are covered too, even
  // where char is signed and they are negative.
  for (int byte = 0; byte < 256; ++byte) {
    char c = static_cast<char>(byte);
    bool upper = byte >= 'A' && byte <= 'Z';
    bool lower = byte >= 'a' && byte <= 'z';
    // 32 is the distance between 'a' and 'A' in ASCII, so 'z' (122) becomes 122 - 32 = 90, which
    // is 'Z'.
    EXPECT_EQ(pv::upperAscii(c), lower ? static_cast<char>(byte - 32) : c) << byte;
    EXPECT_EQ(pv::lowerAscii(c), upper ? static_cast<char>(byte + 32) : c) << byte;
  }
  // @ and [ sit just before and after A..Z, and ` and { sit around a..z; the two bytes above 0x7F
  // are 0x20 apart like a case pair, yet none of them may change.
  std::string text = "Device_1.XLS \xC4\xE4[{@`";
  EXPECT_EQ(pv::toUpperAscii(text), "DEVICE_1.XLS \xC4\xE4[{@`");
  EXPECT_EQ(pv::toLowerAscii(text), "device_1.xls \xC4\xE4[{@`");
}

TEST(TextCase, ComparesAndEndsWithoutRegardToCase) {
  EXPECT_TRUE(pv::sameIgnoringCase("HKEY_Local_Machine\\Software", "hkey_local_machine\\SOFTWARE"));
  EXPECT_TRUE(pv::sameIgnoringCase("", ""));
  EXPECT_FALSE(pv::sameIgnoringCase("abc", "abcd"));
  EXPECT_FALSE(pv::sameIgnoringCase("[", "{"));  // 0x20 apart, but no letters
  EXPECT_FALSE(pv::sameIgnoringCase("\xC4", "\xE4"));
  EXPECT_TRUE(pv::endsWithIgnoringCase("c:\\Tables\\Devices.XlS", ".xls"));
  EXPECT_TRUE(pv::endsWithIgnoringCase(".xls", ".XLS"));
  EXPECT_FALSE(pv::endsWithIgnoringCase("xls", ".xls"));
  EXPECT_FALSE(pv::endsWithIgnoringCase("Devices.xlsx", ".xls"));
}

TEST(TextCase, WildcardsMatchWholeNames) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // A pattern must cover the whole name to its end, as *.csv against Dimmer.csv.bak shows.
  for (const Case& c :
       {Case{"*.csv", "Dimmer.CSV", true}, Case{"*.csv", "Dimmer.csv.bak", false},
        Case{"*", "", true}, Case{"", "", true}, Case{"", "a", false}, Case{"a?c", "ABC", true},
        Case{"a?c", "ac", false}, Case{"a*", "A", true}, Case{"*a*b*c", "xaxbxbyc", true},
        Case{"*a*b*c", "xaxbxcb", false}, Case{"**.?", "z.q", true}, Case{"*ab", "aab", true},
        Case{"x.*", "x", false},  // the no-extension rule is the caller's
        Case{"?", "", false}, Case{"*\xC4*", "a\xE4z", false}}) {
    // The pattern and name are printed, so a failing case can be found in the list.
    EXPECT_EQ(pv::wildcardMatches(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
  }
}

}  // namespace
