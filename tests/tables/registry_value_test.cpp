// RegistryValue over the POSIX registry file: read at construction, re-read
// while unread, cached once read, written back (as text the test checks byte
// for byte) when destroyed.
#include "tables_util/registry_value.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "support/table_test_folder.h"

namespace {

using pv::RegistryValue;
using pv::platform::RegistryRoot;

// Every file these tests expect starts with this header line and a blank line, both ended in CR
// LF.
constexpr const char* kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";
// A full value path: the key path, then the value name after the last backslash.
constexpr const char* kLibraryDir =
    "SOFTWARE\\Dorvatine\\Dorvatine Halcyn\\Directories\\LibraryDir";
constexpr const char* kWorkDir = "SOFTWARE\\Dorvatine\\Dorvatine Halcyn\\Directories\\WorkDir";
constexpr const char* kLocation = "SOFTWARE\\Ostrevan\\Signalhub\\Location";

// registry.reg in the test folder is the file that every RegistryValue here reads and writes.
class RegistryValueTest : public pvtest::TableTestFolder {
 protected:
  std::string registryText() const { return readBytes(path("registry.reg")); }
  void setRegistryText(const std::string& text) const { writeBytes(path("registry.reg"), text); }
};

// Locals are destroyed in reverse order, so location writes first and its section comes first.
// Then work and library add their values, in that order, to the second section.
TEST_F(RegistryValueTest, MissingValuesAreEmptyAndWrittenBackEmpty) {
  {
    // The third argument is 0 here; with 1, as in AlwaysRereadReadsEveryTime, every Get reads the
    // file again.
    RegistryValue library(kLibraryDir, "", 0, RegistryRoot::LocalMachine);
    RegistryValue work(kWorkDir, "", 0, RegistryRoot::LocalMachine);
    RegistryValue location(kLocation, "", 0, RegistryRoot::LocalMachine);
    EXPECT_EQ(library.keyPath, "SOFTWARE\\Dorvatine\\Dorvatine Halcyn\\Directories");
    EXPECT_EQ(library.valueName, "LibraryDir");
    // The value is not in the file, so isValid stays false.
    EXPECT_FALSE(library.isValid);
    EXPECT_EQ(library.Get(), "");
    EXPECT_EQ(location.Get(), "");
    // Construction and Get only read, so no file exists until the values are destroyed.
    EXPECT_FALSE(std::filesystem::exists(path("registry.reg")));  // reading writes nothing
  }
  EXPECT_EQ(registryText(), std::string(kHeader) +
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrevan\\Signalhub]\r\n"
                                "\"Location\"=\"\"\r\n\r\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dorvatine\\Dorvatine Halcyn\\"
                                "Directories]\r\n"
                                "\"WorkDir\"=\"\"\r\n"
                                "\"LibraryDir\"=\"\"\r\n\r\n");
}

TEST_F(RegistryValueTest, ValueReadAtConstructionIsCached) {
  setRegistryText(std::string(kHeader) +
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrevan\\Signalhub]\r\n"
                  "\"Location\"=\"C:\\\\Program Files\\\\Signal \\\"hub\\\"\"\r\n\r\n");
  // The leading backslash is dropped when the path is split.
  RegistryValue location("\\" + std::string(kLocation), "dflt", 0, RegistryRoot::LocalMachine);
  EXPECT_EQ(location.keyPath, "SOFTWARE\\Ostrevan\\Signalhub");
  EXPECT_EQ(location.valueName, "Location");
  EXPECT_TRUE(location.isValid);
  // Emptying the file after construction shows that Get serves the value read then.
  setRegistryText(std::string(kHeader));
  // Doubled backslashes and escaped quotes in the file are unescaped on reading.
  EXPECT_EQ(location.Get(), "C:\\Program Files\\Signal \"hub\"");
  EXPECT_EQ(location.Read(), "dflt");  // a failed read keeps the cached value
  // Read returns the default on failure but leaves the value member as it was.
  EXPECT_EQ(location.value, "C:\\Program Files\\Signal \"hub\"");
}

// A value missing at construction stays unread, so the next Get reads the file again and finds the
// value added afterwards.
TEST_F(RegistryValueTest, ValueCreatedAfterLoadIsPickedUpAndKept) {
  {
    RegistryValue work(kWorkDir, "", 0, RegistryRoot::LocalMachine);
    EXPECT_EQ(work.Get(), "");
    // Written by hand: lower-case names, LF line ends, single backslashes.
    setRegistryText(
        "Windows Registry Editor Version 5.00\n\n"
        "[hkey_local_machine\\software\\dorvatine\\dorvatine halcyn\\directories]\n"
        "\"WORKDIR\"=\"C:\\Work\"\n"
        "\"Count\"=dword:00000002\n\n"
        "[HKEY_CURRENT_USER\\Other]\n@=\"kept\"\n");
    // Key and value names match whatever their case, and single backslashes in the hand-written
    // value are read as they stand.
    EXPECT_EQ(work.Get(), "C:\\Work");
    EXPECT_TRUE(work.isValid);
  }
  // Writing back turns the line ends into CR LF and doubles the backslash. It keeps the
  // hand-written names, the dword line and the section under the other root.
  EXPECT_EQ(registryText(), std::string(kHeader) +
                                "[hkey_local_machine\\software\\dorvatine\\dorvatine halcyn\\"
                                "directories]\r\n"
                                "\"WORKDIR\"=\"C:\\\\Work\"\r\n"
                                "\"Count\"=dword:00000002\r\n\r\n"
                                "[HKEY_CURRENT_USER\\Other]\r\n@=\"kept\"\r\n\r\n");
}

// Runs of backslashes at the start or between parts collapse. A path with no backslash is all
// value name, with an empty key path.
TEST_F(RegistryValueTest, SplitsOddPaths) {
  RegistryValue doubled("\\\\SOFTWARE\\X\\\\\\Name", "", 0, RegistryRoot::LocalMachine);
  EXPECT_EQ(doubled.keyPath, "SOFTWARE\\X");
  EXPECT_EQ(doubled.valueName, "Name");
  RegistryValue bare("Name", "", 0, RegistryRoot::LocalMachine);
  EXPECT_EQ(bare.keyPath, "");
  EXPECT_EQ(bare.valueName, "Name");
}

TEST_F(RegistryValueTest, AlwaysRereadReadsEveryTime) {
  setRegistryText(std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=\"one\"\r\n\r\n");
  // With 1 as the third argument, every Get reads the file again, so the value changed after
  // construction is seen.
  RegistryValue value("K\\V", "", 1, RegistryRoot::LocalMachine);
  setRegistryText(std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=\"two\"\r\n\r\n");
  EXPECT_EQ(value.Get(), "two");
}

TEST_F(RegistryValueTest, FileThatIsNoRegistryFileIsNeverRewritten) {
  const std::string foreign = "not a registry file\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=\"x\"\r\n";
  setRegistryText(foreign);
  {
    RegistryValue value("K\\V", "d", 0, RegistryRoot::LocalMachine);
    // A file that does not start with the header is not read, so the default shows.
    EXPECT_EQ(value.Get(), "d");
  }
  // Destruction left the foreign bytes exactly as they were.
  EXPECT_EQ(registryText(), foreign);

  // A folder in the file's place is an unreadable file: reads give the
  // default, writes fail, nothing throws.
  std::filesystem::remove(path("registry.reg"));
  // A directory with the file's name makes both reading and writing fail.
  std::filesystem::create_directory(path("registry.reg"));
  {
    RegistryValue value("K\\V", "d", 0, RegistryRoot::LocalMachine);
    EXPECT_EQ(value.Get(), "d");
    value.value = "new";
    // The failed store clears isValid.
    value.StoreValue();
    EXPECT_FALSE(value.isValid);
  }
  // The failed writes neither removed nor replaced the folder.
  EXPECT_TRUE(std::filesystem::is_directory(path("registry.reg")));
}

// A value holding CR LF is refused at write-back. The file keeps its old bytes, and no file with
// ".tmp." in its name is left in the folder.
TEST_F(RegistryValueTest, ValueWithLineBreakIsNotWrittenAndFileStaysWhole) {
  const std::string before =
      std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=\"old\"\r\n\r\n";
  setRegistryText(before);
  {
    RegistryValue value("K\\V", "", 0, RegistryRoot::LocalMachine);
    value.value = "two\r\nlines";
  }
  EXPECT_EQ(registryText(), before);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos);
  }
}

TEST_F(RegistryValueTest, AnyBytesInTheFileAreSafe) {
  // A good line, then bytes of every value, stray quotes, brackets and an
  // open continuation.
  std::string noise = std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=\"ok\\x\"\n";
  // 7919 is odd and so shares no factor with 256, so i*7919 mod 256 passes through all 256 byte
  // values, 16 times each over 4096 steps.
  for (int i = 0; i < 4096; ++i)
    noise += static_cast<char>((i * 7919) % 256);
  noise += "\n\"W\"=\"\\\n[\n]\"\n[]\n\"";
  setRegistryText(noise);
  RegistryValue value("K\\V", "d", 0, RegistryRoot::LocalMachine);
  // The good line before the noise still reads, with "\x" kept as its two characters.
  EXPECT_EQ(value.Get(), "ok\\x");
}

}  // namespace
