// Dotted address text: the first octet is the lowest byte, and only the
// plain "a.b.c.d" form parses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/ipv4_text.h"

namespace {

namespace pp = pv::platform;

TEST(Ipv4Text, WritesTheFirstOctetFromTheLowestByteAndStaysInItsRoom) {
  EXPECT_EQ(pp::ipv4Text(pp::ipv4FromOctets(127, 0, 0, 3)), "127.0.0.3");
  EXPECT_EQ(pp::ipv4Text(0x0A000102u), "2.1.0.10");
  EXPECT_EQ(pp::ipv4Text(0), "0.0.0.0");

  // Four spare bytes filled with '#' show whether the writer goes past its room of kIpv4TextBytes.
  char text[pp::kIpv4TextBytes + 4];
  std::memset(text, '#', sizeof text);
  pp::writeIpv4Text(0xFFFFFFFFu, text);
  EXPECT_STREQ(text, "255.255.255.255");
  EXPECT_EQ(std::strlen(text) + 1, pp::kIpv4TextBytes);
  EXPECT_EQ(std::string(text + pp::kIpv4TextBytes, 4), "####");
}

TEST(Ipv4Text, ParsesWhatItWrites) {
  // Each octet is tried at the edges between one, two and three digits, in each of the four
  // places.
  for (unsigned octet : {0u, 1u, 9u, 10u, 99u, 100u, 199u, 200u, 249u, 250u, 255u}) {
    for (pp::Ipv4 address :
         {pp::ipv4FromOctets(octet, 0, 0, 1), pp::ipv4FromOctets(1, octet, 2, 3),
          pp::ipv4FromOctets(4, 5, octet, 6), pp::ipv4FromOctets(7, 8, 9, octet)}) {
      EXPECT_EQ(pp::parseIpv4(pp::ipv4Text(address)), address) << pp::ipv4Text(address);
    }
  }
}

TEST(Ipv4Text, RefusesEverythingButFourPlainOctets) {
  for (const char* text :
       {"",          "1.2.3",     "1.2.3.4.5", "127.0.0.1.5", "1..3.4",   "1.2.3.",
        ".1.2.3",    "256.0.0.1", "1.2.3.256", "1234.1.1.1",  "01.2.3.4", "1.2.3.00",
        " 1.2.3.4",  "1.2.3.4 ",  "1. 2.3.4",  "+1.2.3.4",    "-0.2.3.4", "1.2.3.0x1",
        "1.2.3.4\n", "a.b.c.d",   "localhost"}) {
    EXPECT_FALSE(pp::parseIpv4(text)) << '"' << text << '"';
  }
  // The whole view counts, so a NUL after valid text is refused.
  EXPECT_FALSE(pp::parseIpv4(std::string_view("1.2.3.4\0", 8)));
  EXPECT_EQ(pp::parseIpv4("0.0.0.0"), 0u);
}

}  // namespace
