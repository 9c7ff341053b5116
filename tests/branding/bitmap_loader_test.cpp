// The bitmap loader against files written by an independent writer
// (make_test_bitmaps.py): where it finds the pixel bits, and that nothing
// beyond a file's bytes is ever read or handed on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "branding/bitmap_loader.h"
#include "platform/options.h"
#include "support/temp_root.h"

namespace {

std::string fixture(const std::string& name) {
  return std::string(PV_BRANDING_FIXTURES) + "/" + name;
}

std::string fixtureBytes(const std::string& name) {
  std::string bytes = pvtest::readFile(fixture(name));
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// The packed bitmap a POSIX handle points to, as bytes.
std::vector<unsigned char> handleBytes(pv::platform::BitmapHandle handle, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(handle);
  return std::vector<unsigned char>(bytes, bytes + size);
}

std::uint32_t uint32At(const unsigned char* at) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, 4);  // little-endian machines only, as the layouts are
  return value;
}

struct Expected {
  const char* file;
  std::uint32_t colourEntries;
  std::size_t bitsOffset;  // into the block after the 14-byte file header
  std::size_t bitsSize;
};

class ValidBitmap : public ::testing::TestWithParam<Expected> {};

TEST_P(ValidBitmap, PixelBitsFollowTheColourTable) {
  const Expected& expected = GetParam();
  std::string file = fixtureBytes(expected.file);
  pv::PackedBitmapLayout layout;
  std::vector<unsigned char> packed = pv::packedBitmapOf(file, layout);
  ASSERT_FALSE(packed.empty());
  EXPECT_EQ(layout.colourEntries, expected.colourEntries);
  EXPECT_EQ(layout.bitsOffset, expected.bitsOffset);
  EXPECT_EQ(layout.bitsSize, expected.bitsSize);
  ASSERT_EQ(packed.size(), expected.bitsOffset + expected.bitsSize);
  // Header, colour table and bits are the file's bytes from offset 14 on.
  EXPECT_EQ(std::string(packed.begin() + 4, packed.end()), file.substr(14 + 4, packed.size() - 4));
  EXPECT_EQ(uint32At(packed.data()), 40u);
}

TEST_P(ValidBitmap, PosixHandleIsTheMallocedPackedBitmap) {
  const Expected& expected = GetParam();
  std::string file = fixtureBytes(expected.file);
  pv::platform::BitmapHandle handle = pv::loadBitmapFile(fixture(expected.file));
  ASSERT_NE(handle, nullptr);
  std::size_t size = expected.bitsOffset + expected.bitsSize;
  std::vector<unsigned char> bytes = handleBytes(handle, size);
  EXPECT_EQ(std::string(bytes.begin() + 40, bytes.end()), file.substr(14 + 40, size - 40));
  std::free(handle);  // the receiver's way of releasing it
}

INSTANTIATE_TEST_SUITE_P(
    Files, ValidBitmap,
    ::testing::Values(
        // 24 bits, no colour table: bits 40 bytes into the block (54 into the file).
        Expected{"rgb24.bmp", 0, 40, 24}, Expected{"rgb24_top_down.bmp", 0, 40, 24},
        // The file header's bits offset (7) is not used.
        Expected{"rgb24_wrong_offset.bmp", 0, 40, 24},
        // 8 bits, used colours 0: 256 entries, bits at 1064.
        Expected{"pal8_full.bmp", 256, 1064, 16},
        // 8 bits, used colours 4: bits right after the 4 entries.
        Expected{"pal8_short.bmp", 4, 56, 16},
        // 16 bits with bit-field masks: the three masks count as entries.
        Expected{"bitfields16.bmp", 3, 52, 8}),
    [](const ::testing::TestParamInfo<Expected>& param) {
      std::string name = param.param.file;
      return name.substr(0, name.find('.'));
    });

TEST(BitmapLoader, PixelBytesAreWhereTheWriterPutThem) {
  // The first pixel bytes the writer wrote count up from 1.
  std::string file = fixtureBytes("pal8_full.bmp");
  pv::PackedBitmapLayout layout;
  std::vector<unsigned char> packed = pv::packedBitmapOf(file, layout);
  ASSERT_EQ(packed.size(), 1080u);
  EXPECT_EQ(packed[1064], 1);
  EXPECT_EQ(packed[1068], 5);
  EXPECT_EQ(packed[1072], 6);  // the second row, after 3 bytes of padding
}

TEST(BitmapLoader, FilesThatAreNoUsableBitmapGiveNull) {
  for (const char* name : {"not_bm.bmp", "truncated_bits.bmp", "table_beyond_end.bmp",
                           "huge_table.bmp", "short_header.bmp"}) {
    SCOPED_TRACE(name);
    pv::PackedBitmapLayout layout;
    EXPECT_TRUE(pv::packedBitmapOf(fixtureBytes(name), layout).empty());
    EXPECT_EQ(pv::loadBitmapFile(fixture(name)), nullptr);
  }
}

TEST(BitmapLoader, MissingFileAndFileHeaderOnlyGiveNull) {
  pvtest::TempRoot root;
  EXPECT_EQ(pv::loadBitmapFile(root.file("nothing.bmp")), nullptr);
  std::string headerOnly = fixtureBytes("rgb24.bmp").substr(0, 14);
  pvtest::writeFile(root.file("header.bmp"), headerOnly);
  EXPECT_EQ(pv::loadBitmapFile(root.file("header.bmp")), nullptr);
  pvtest::writeFile(root.file("tiny.bmp"), "BM");
  EXPECT_EQ(pv::loadBitmapFile(root.file("tiny.bmp")), nullptr);
}

TEST(BitmapLoader, OneByteShortOfThePictureIsRefused) {
  std::string file = fixtureBytes("rgb24.bmp");
  pv::PackedBitmapLayout layout;
  EXPECT_FALSE(pv::packedBitmapOf(file, layout).empty());
  file.pop_back();
  EXPECT_TRUE(pv::packedBitmapOf(file, layout).empty());
}

// The limit is on the file, not the picture: a file one byte over it is not
// read, however small the picture in it.
TEST(BitmapLoader, FileOverTheSizeLimitGivesNull) {
  pvtest::TempRoot root;
  std::string picture = fixtureBytes("rgb24.bmp");
  std::string atLimit = picture + std::string(pv::options::kMaxBitmapFileBytes - picture.size(), 0);
  pvtest::writeFile(root.file("at.bmp"), atLimit);
  pvtest::writeFile(root.file("over.bmp"), atLimit + '\0');
  pv::platform::BitmapHandle handle = pv::loadBitmapFile(root.file("at.bmp"));
  EXPECT_NE(handle, nullptr);
  std::free(handle);
  EXPECT_EQ(pv::loadBitmapFile(root.file("over.bmp")), nullptr);
}

TEST(BitmapLoader, BytesAfterThePictureAreNotHandedOn) {
  std::string file = fixtureBytes("rgb24.bmp") + std::string(100, '\x7f');
  pv::PackedBitmapLayout layout;
  EXPECT_EQ(pv::packedBitmapOf(file, layout).size(), 64u);
}

}  // namespace
