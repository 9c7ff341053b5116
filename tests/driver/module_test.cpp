// PvHalcyn's load and unload: the folder settings read from the registry and
// written back, the two log files, and console messages on both carriers.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "console_link/console_link.h"
#include "console_link/console_messages.h"
#include "platform/tcp_socket.h"
#include "platform/window_message.h"
#include "support/driver_library.h"
#include "support/loopback.h"
#include "support/temp_root.h"
#include "tables_util/text_log.h"

namespace pvtest {
namespace {

// The expected section header as written back, with CRLF line ends.
const char kDirectoriesKey[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dorvatine\\Dorvatine Halcyn\\Directories]\r\n";
const char kLocationKey[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrevan\\Signalhub]\r\n";

// No registry file exists beforehand; unload must still create one with the three empty values.
TEST(ModuleSettings, UnloadCreatesTheThreeValuesEmptyWhenMissing) {
  TempRoot root;
  DriverLibrary driver(PV_HALCYN_LIB);
  EXPECT_EQ(driver.GetNumPorts(), 16);
  ASSERT_TRUE(driver.unload());
  std::string registry = readFile(root.file("registry.reg"));
  // rfind with position 0 matches only at the start, so this checks the file begins with the
  // header and a blank line.
  EXPECT_EQ(registry.rfind("Windows Registry Editor Version 5.00\r\n\r\n", 0), 0u) << registry;
  EXPECT_NE(registry.find(kDirectoriesKey), std::string::npos) << registry;
  EXPECT_NE(registry.find("\"LibraryDir\"=\"\"\r\n"), std::string::npos) << registry;
  EXPECT_NE(registry.find("\"WorkDir\"=\"\"\r\n"), std::string::npos) << registry;
  EXPECT_NE(registry.find(std::string(kLocationKey) + "\"Location\"=\"\"\r\n"), std::string::npos)
      << registry;
}

TEST(ModuleSettings, ValuesReadAtLoadAreWrittenBackAndOtherKeysKept) {
  TempRoot root;
  // The input uses LF line ends and differently cased key and value names; the output is expected
  // with CRLF and the read value kept.
  writeFile(root.file("registry.reg"),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Dorvatine\\Dorvatine Halcyn\\Directories]\n"
            "\"libraryDir\"=\"c:\\\\Lib\"\n"
            "\"Other\"=\"keep me\"\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Unrelated]\n\"A\"=\"b\"\n\n");
  DriverLibrary driver(PV_HALCYN_LIB);
  ASSERT_TRUE(driver.unload());
  std::string registry = readFile(root.file("registry.reg"));
  // Only the value text is searched, so the test does not fix the case of the value name written
  // back.
  EXPECT_NE(registry.find("=\"c:\\\\Lib\"\r\n"), std::string::npos) << registry;
  EXPECT_NE(registry.find("\"Other\"=\"keep me\"\r\n"), std::string::npos) << registry;
  EXPECT_NE(registry.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Unrelated]\r\n\"A\"=\"b\"\r\n"),
            std::string::npos)
      << registry;
}

TEST(ModuleSettings, AValueCreatedWhileLoadedIsKeptAtUnload) {
  TempRoot root;
  DriverLibrary driver(PV_HALCYN_LIB);
  // The file is changed while the driver is loaded; unload must keep the new Location and still
  // add the missing WorkDir.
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
  // A directory at the registry path makes both reading and writing fail.
  std::filesystem::create_directories(root.file("registry.reg"));  // a folder in its place
  DriverLibrary driver(PV_HALCYN_LIB);
  // The driver still answers its capability query as after a normal load.
  EXPECT_EQ(driver.GetDriverCaps(), 809);
  EXPECT_TRUE(driver.unload());
  EXPECT_TRUE(std::filesystem::is_directory(root.file("registry.reg")));
}

TEST(Logs, AppendWritesExactlyTheFormattedTextAndClearEmpties) {
  pv::TextLog patch("c:\\PvDorvatine_AutoPatch.log"), focus("c:\\PvDorvatine_AutoFocus.log");
  TempRoot root;
  patch.append("StartPatch: Hdl=%d\n", 3);
  patch.append("StartPatch: Hdl=%d\n", 4);
  focus.append("%s", "no line end");
  const std::string patchLog = root.file("drive_c/PvDorvatine_AutoPatch.log");
  EXPECT_EQ(readFile(patchLog), "StartPatch: Hdl=3\nStartPatch: Hdl=4\n");
  EXPECT_EQ(readFile(root.file("drive_c/PvDorvatine_AutoFocus.log")), "no line end");
  // Clearing truncates the file rather than deleting it.
  patch.clear();
  EXPECT_TRUE(std::filesystem::exists(patchLog));
  EXPECT_EQ(readFile(patchLog), "");
  focus.clear();
  EXPECT_EQ(readFile(root.file("drive_c/PvDorvatine_AutoFocus.log")), "");
}

TEST(Logs, ALogThatCannotBeOpenedIsSkipped) {
  TempRoot root;
  // A directory at the log path makes opening fail; append and clear must leave it as it is.
  std::filesystem::create_directories(root.file("drive_c/PvDorvatine_AutoPatch.log"));
  pv::TextLog patch("c:\\PvDorvatine_AutoPatch.log");
  patch.append("dropped\n");
  patch.clear();
  EXPECT_TRUE(std::filesystem::is_directory(root.file("drive_c/PvDorvatine_AutoPatch.log")));
}

// Copy-data messages over both carriers.
class CopyData : public ::testing::Test {
 protected:
  TempRoot root;
  // 38 bytes with byte 0 set to 1 and byte 4 set to 2, the rest zero.
  unsigned char selection[38] = {1, 0, 0, 0, 2};
  // Message kind 31 carrying the 38-byte selection.
  pv::CopyDataRecord record{31, sizeof selection, selection};
};

TEST_F(CopyData, GoesOverTheConsoleConnectionWhileItIsOpen) {
  auto listener = pv::platform::tcpListen(loopback(20), 1100);
  ASSERT_NE(listener, pv::platform::kNoSocket);
  pv::ConsoleLink link;
  link.openTo(loopback(20));
  ASSERT_TRUE(link.linkOpen());
  auto peer = pv::platform::tcpAccept(listener, 2000);
  ASSERT_NE(peer, pv::platform::kNoSocket);

  int notes = 0;
  EXPECT_EQ(pv::sendCopyData(link, record, [&] { ++notes; }), 1);
  Bytes frame(200);
  int n = pv::platform::tcpReceive(peer, frame.data(), int(frame.size()), 2000);
  // 65 bytes: three 4-byte fields, then two values of a 1-byte tag and 4 bytes, then a 1-byte tag
  // with a 4-byte length of 38, then the 38 raw bytes.
  ASSERT_EQ(n, 4 + 4 + 4 + 5 + 5 + 5 + 38);
  // Identifier 5, three values: u32 31, u32 38, 38 raw bytes.
  EXPECT_EQ(frame[4], 5);
  EXPECT_EQ(frame[8], 3);
  EXPECT_EQ(frame[12], 2);
  EXPECT_EQ(frame[13], 31);
  EXPECT_EQ(frame[17], 2);
  EXPECT_EQ(frame[18], 38);
  EXPECT_EQ(frame[22], 4);
  EXPECT_EQ(frame[23], 38);
  EXPECT_EQ(frame[27], 1);
  EXPECT_EQ(frame[31], 2);
  EXPECT_EQ(notes, 1);  // the caller's log line, written before the send

  // Closing keeps the link state: later messages still choose the connection.
  link.close();
  // close() leaves linkOpen true, so sendCopyData still picks the TCP path with no peer and
  // returns 1.
  EXPECT_TRUE(link.linkOpen());
  EXPECT_EQ(pv::sendCopyData(link, record), 1);
  pv::platform::socketClose(peer);
  pv::platform::socketClose(listener);
}

TEST_F(CopyData, GoesToTheConsoleSoftwareWindowOtherwise) {
  pv::ConsoleLink link;  // never opened
  auto* window = pv::platform::windowEndpointCreate("RTInterface");
  ASSERT_NE(window, nullptr);
  pv::platform::CopyDataMessage got;
  // Waits up to 3000 ms for one message on the window endpoint while the main thread sends.
  std::thread receiver([&] { pv::platform::windowEndpointReceive(window, got, 1, 3000); });
  int notes = 0;
  EXPECT_EQ(pv::sendCopyData(link, record, [&] { ++notes; }), 1);
  receiver.join();
  // The note callback runs only on the TCP path, and the window path writes no AutoFocus log.
  EXPECT_EQ(notes, 0);
  EXPECT_EQ(got.dwData, 31u);
  ASSERT_EQ(got.data.size(), 38u);
  EXPECT_EQ(got.data[4], 2);
  pv::platform::windowEndpointClose(window);
  EXPECT_FALSE(std::filesystem::exists(root.file("drive_c/PvDorvatine_AutoFocus.log")));
}

// With neither a link nor a window, the message is dropped and sendCopyData still returns 1.
TEST_F(CopyData, IsDroppedWhenThereIsNoWindow) {
  pv::ConsoleLink link;
  EXPECT_EQ(pv::sendCopyData(link, record), 1);
  EXPECT_FALSE(std::filesystem::exists(root.file("drive_c/PvDorvatine_AutoFocus.log")));
}

}  // namespace
}  // namespace pvtest

namespace pvtest {
namespace {

TEST_F(CopyData, AWindowThatNeverAnswersHoldsTheHostOnlyBriefly) {
  // A stuck console software: its window takes the connection and never answers.
  std::filesystem::create_directories(root.file("windows"));
  // A Unix socket at windows/RTInterface under the root receives the window connection.
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = root.file("windows/RTInterface");
  // snprintf cuts the path to fit sun_path and always ends it with a null.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  std::atomic<bool> done{false};
  // Accepts every connection and holds it open without reading, polling every 50 ms to notice
  // done.
  std::thread stuck([&] {
    std::vector<int> held;
    while (!done.load()) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1)
        held.push_back(::accept(listener, nullptr, nullptr));
    }
    for (int fd : held)
      ::close(fd);
  });

  pv::ConsoleLink link;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pv::sendCopyData(link, record), 1);
  auto waited = std::chrono::steady_clock::now() - start;
  // The send must give up on the silent window in well under 6 seconds.
  EXPECT_LT(waited, std::chrono::seconds(6));
  // A second send must likewise return, showing the first did not leave the link unusable.
  EXPECT_EQ(pv::sendCopyData(link, record), 1);  // and again: still serving
  done.store(true);
  stuck.join();
  ::close(listener);
}

}  // namespace
}  // namespace pvtest
