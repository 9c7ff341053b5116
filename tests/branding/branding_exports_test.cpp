// GetBrandingString and GetBrandingBitmap as the host calls them: the driver
// loaded by path, its host folder set in the registry before the load.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/driver_library.h"
#include "support/temp_root.h"

namespace {

// Joins the fixture directory the build passes in PV_BRANDING_FIXTURES with the file name and
// returns the whole file as bytes.
std::string fixtureBytes(const std::string& name) {
  return pvtest::readFile(std::string(PV_BRANDING_FIXTURES) + "/" + name);
}

// The registry with the host's folder as "Location".
void writeLocation(const pvtest::TempRoot& root, const std::string& location) {
  // Backslashes and double quotes get a backslash in front so the folder survives as a quoted .reg
  // value; C:\Host is written as C:\\Host.
  std::string escaped;
  for (char c : location) {
    if (c == '\\' || c == '"')
      escaped += '\\';
    escaped += c;
  }
  // Writes registry.reg under the temporary root in registry-export text form with CRLF line ends,
  // replacing any earlier file there.
  pvtest::writeFile(root.file("registry.reg"),
                    "Windows Registry Editor Version 5.00\r\n\r\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrevan\\Signalhub]\r\n"
                    "\"Location\"=\"" +
                        escaped + "\"\r\n\r\n");
}

class Branding : public ::testing::Test {
 protected:
  // Most tests write the registry entry and bitmap files before calling this, so the driver sees
  // them from its first call; the last test writes them afterwards instead.
  void load() {
    driver = std::make_unique<pvtest::DriverLibrary>(PV_HALCYN_LIB);
    ASSERT_TRUE(driver->loaded());
    getString = driver->GetBrandingString;
    getBitmap = driver->GetBrandingBitmap;
    ASSERT_NE(getString, nullptr);
    ASSERT_NE(getBitmap, nullptr);
  }

  pvtest::TempRoot root;
  std::unique_ptr<pvtest::DriverLibrary> driver;
  PvGetBrandingStringFn getString = nullptr;
  PvGetBrandingBitmapFn getBitmap = nullptr;
};

TEST_F(Branding, StringsForTypesOneAndFourOnly) {
  load();
  const char* text = nullptr;
  // Types 1 and 4 return 1 and point the caller's pointer at fixed text.
  ASSERT_EQ(getString(1, &text), 1);
  EXPECT_STREQ(text, "DVN");
  ASSERT_EQ(getString(4, &text), 1);
  EXPECT_STREQ(text, "For support please contact:\n\nDorvatine 2000 Inc.\n\n");
  const char* untouched = "untouched";
  // Every other type, negative included, returns 0 and leaves the pointer alone; the sentinel is
  // compared by address, not by content.
  for (int type : {0, 2, 3, 5, -1}) {
    text = untouched;
    EXPECT_EQ(getString(type, &text), 0) << type;
    EXPECT_EQ(text, untouched) << type;
  }
}

TEST_F(Branding, BitmapsComeFromTheHostFolderWithTheirColours) {
  // The folder text is cleaned first: spaces, quotes and "." steps go.
  writeLocation(root, "  \"C:\\Host Dir\\.\"  ");
  std::string welcome = fixtureBytes("pal8_short.bmp");
  pvtest::writeFile(root.file("drive_c/Host Dir/welcomePvHalcyn.bmp"), welcome);
  load();

  void* bitmap = nullptr;
  int colour = 0;
  // Type 2 reads welcomePvHalcyn.bmp from the host folder and reports white as its colour.
  ASSERT_EQ(getBitmap(2, &bitmap, &colour), 1);
  EXPECT_EQ(colour, 0x00FFFFFF);
  ASSERT_NE(bitmap, nullptr);
  // The handle is the packed bitmap: header, 4 colours, the pixel bits.
  EXPECT_EQ(std::memcmp(static_cast<char*>(bitmap) + 4, welcome.data() + 18, 56 + 16 - 4), 0);
  // The caller owns the returned block and releases it with free.
  std::free(bitmap);

  // No mode-bar file: still 1 and the colour, with a null bitmap.
  bitmap = &colour;
  // Type 3 reads the mode-bar file, and its colour is 0x000000FF whether or not that file exists.
  ASSERT_EQ(getBitmap(3, &bitmap, &colour), 1);
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_EQ(colour, 0x000000FF);
}

TEST_F(Branding, ABrokenFileGivesANullBitmap) {
  writeLocation(root, "C:\\Host");
  pvtest::writeFile(root.file("drive_c/Host/modebarPvHalcyn.bmp"),
                    fixtureBytes("truncated_bits.bmp"));
  load();
  // The bitmap pointer starts non-null, so the null afterwards shows the driver wrote it.
  void* bitmap = &bitmap;
  int colour = 0;
  ASSERT_EQ(getBitmap(3, &bitmap, &colour), 1);
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_EQ(colour, 0x000000FF);
}

TEST_F(Branding, OtherBitmapTypesLeaveTheOutputsAlone) {
  load();
  for (int type : {0, 1, 4, 5}) {
    void* bitmap = &bitmap;
    int colour = 12345;
    // For these types both outputs keep their starting values: the self-pointer and 12345.
    EXPECT_EQ(getBitmap(type, &bitmap, &colour), 0) << type;
    EXPECT_EQ(bitmap, &bitmap);
    EXPECT_EQ(colour, 12345);
  }
}

// The folder is looked up again on each call: a null bitmap before the entry exists, then a real
// one once the entry and file are written.
TEST_F(Branding, AFolderSetAfterLoadIsPickedUp) {
  load();
  void* bitmap = &bitmap;
  int colour = 0;
  ASSERT_EQ(getBitmap(2, &bitmap, &colour), 1);
  EXPECT_EQ(bitmap, nullptr);
  writeLocation(root, "C:\\Later");
  pvtest::writeFile(root.file("drive_c/Later/welcomePvHalcyn.bmp"), fixtureBytes("rgb24.bmp"));
  ASSERT_EQ(getBitmap(2, &bitmap, &colour), 1);
  EXPECT_NE(bitmap, nullptr);
  std::free(bitmap);
}

}  // namespace
