// PvHalcyn's load and unload: the folder settings read from the registry and
// written back.
#include <gtest/gtest.h>

#include "support/driver_library.h"
#include "support/loopback.h"
#include "support/published_values.h"
#include "support/temp_root.h"

namespace pvtest {
namespace {

// This is the key the unload is expected to write, with SOFTWARE in upper case and a CRLF ending.
const char kDirectoriesKey[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dorvatine\\Dorvatine Halcyn\\Directories]\r\n";
const char kLocationKey[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrevan\\Signalhub]\r\n";

// With no registry file at all, unload writes one: the editor header, then LibraryDir, WorkDir and
// Location as empty strings.
TEST(ModuleSettings, UnloadCreatesTheThreeValuesEmptyWhenMissing) {
  TempRoot root;
  DriverLibrary driver(PV_HALCYN_LIB);
  EXPECT_EQ(driver.GetNumPorts(), 16);
  ASSERT_TRUE(driver.unload());
  std::string registry = readFile(root.file("registry.reg"));
  EXPECT_EQ(registry.rfind("Windows Registry Editor Version 5.00\r\n\r\n", 0), 0u) << registry;
  EXPECT_NE(registry.find(kDirectoriesKey), std::string::npos) << registry;
  EXPECT_NE(registry.find("\"LibraryDir\"=\"\"\r\n"), std::string::npos) << registry;
  EXPECT_NE(registry.find("\"WorkDir\"=\"\"\r\n"), std::string::npos) << registry;
  EXPECT_NE(registry.find(std::string(kLocationKey) + "\"Location\"=\"\"\r\n"), std::string::npos)
      << registry;
}

TEST(ModuleSettings, ValuesReadAtLoadAreWrittenBackAndOtherKeysKept) {
  TempRoot root;
  // The input spells Software and libraryDir in other cases and ends lines with LF alone. The
  // checks match only the value part "=..." with CRLF, plus the untouched value and key.
  writeFile(root.file("registry.reg"),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Dorvatine\\Dorvatine Halcyn\\Directories]\n"
            "\"libraryDir\"=\"c:\\\\Lib\"\n"
            "\"Other\"=\"keep me\"\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Unrelated]\n\"A\"=\"b\"\n\n");
  DriverLibrary driver(PV_HALCYN_LIB);
  ASSERT_TRUE(driver.unload());
  std::string registry = readFile(root.file("registry.reg"));
  EXPECT_NE(registry.find("=\"c:\\\\Lib\"\r\n"), std::string::npos) << registry;
  EXPECT_NE(registry.find("\"Other\"=\"keep me\"\r\n"), std::string::npos) << registry;
  EXPECT_NE(registry.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Unrelated]\r\n\"A\"=\"b\"\r\n"),
            std::string::npos)
      << registry;
}

// The file is written after load. Unload keeps the Location set meanwhile and still adds the
// missing WorkDir as empty.
TEST(ModuleSettings, AValueCreatedWhileLoadedIsKeptAtUnload) {
  TempRoot root;
  DriverLibrary driver(PV_HALCYN_LIB);
  writeFile(root.file("registry.reg"), "Windows Registry Editor Version 5.00\r\n\r\n" +
                                           std::string(kLocationKey) +
                                           "\"Location\"=\"c:\\\\Host\"\r\n\r\n");
  ASSERT_TRUE(driver.unload());
  std::string registry = readFile(root.file("registry.reg"));
  EXPECT_NE(registry.find("\"Location\"=\"c:\\\\Host\"\r\n"), std::string::npos) << registry;
  EXPECT_NE(registry.find("\"WorkDir\"=\"\"\r\n"), std::string::npos) << registry;
}

TEST(ModuleSettings, AnUnwritableRegistryNeverStopsTheDriver) {
  TempRoot root;
  // A folder stands where the registry file would be, so it can be neither read nor replaced. Load
  // still reports its caps, unload still succeeds, and the folder is left as it was.
  std::filesystem::create_directories(root.file("registry.reg"));  // a folder in its place
  DriverLibrary driver(PV_HALCYN_LIB);
  EXPECT_EQ(driver.GetDriverCaps(), kHalcynValues.driverCaps);
  EXPECT_TRUE(driver.unload());
  EXPECT_TRUE(std::filesystem::is_directory(root.file("registry.reg")));
}

}  // namespace
}  // namespace pvtest
