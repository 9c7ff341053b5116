// Little-endian fields: the least significant byte first whatever the
// machine, at any offset, touching only the field's own bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/byte_order.h"

namespace {

TEST(ByteOrder, FieldsAreLeastSignificantByteFirstAtAnyOffset) {
  std::array<unsigned char, 9> bytes;
  bytes.fill(0xAA);
  pv::writeLe32(bytes.data() + 1, 0x89ABCDEFu);
  pv::writeLe16(bytes.data() + 6, 0xFE01);
  EXPECT_EQ(bytes,
            (std::array<unsigned char, 9>{0xAA, 0xEF, 0xCD, 0xAB, 0x89, 0xAA, 0x01, 0xFE, 0xAA}));
  EXPECT_EQ(pv::readLe32(bytes.data() + 1), 0x89ABCDEFu);
  EXPECT_EQ(pv::readLe16(bytes.data() + 6), 0xFE01);
  // Straddling fields read the neighbouring bytes in the same order.
  EXPECT_EQ(pv::readLe16(bytes.data() + 4), 0xAA89);
  EXPECT_EQ(pv::readLe32(bytes.data() + 5), 0xAAFE01AAu);
}

// High bytes of 0x80 and above must not sign-extend into the upper bits.
TEST(ByteOrder, HighBytesStayUnsignedAndValuesRoundTrip) {
  unsigned char bytes[4] = {0xFF, 0x80, 0xFF, 0xFF};
  EXPECT_EQ(pv::readLe16(bytes), 0x80FF);
  EXPECT_EQ(pv::readLe32(bytes), 0xFFFF80FFu);
  for (std::uint32_t value : {0u, 1u, 0x80u, 0x8000u, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    pv::writeLe32(bytes, value);
    EXPECT_EQ(pv::readLe32(bytes), value);
    pv::writeLe16(bytes, static_cast<std::uint16_t>(value));
    EXPECT_EQ(pv::readLe16(bytes), static_cast<std::uint16_t>(value));
  }
}

}  // namespace
