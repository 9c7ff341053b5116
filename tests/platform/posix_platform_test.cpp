// The POSIX platform layer: the registry file at the level of the platform
// calls, message boxes as JSON lines, and windows as Unix-domain sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/message_box.h"
#include "platform/message_box_watch.h"
#include "platform/options.h"
#include "platform/posix/registry_file.h"
#include "platform/registry.h"
#include "platform/socket_owners.h"
#include "platform/tcp_socket.h"
#include "platform/window_message.h"
#include "support/child_process.h"
#include "support/table_test_folder.h"
#include "support/time_scale.h"

namespace {

namespace pp = pv::platform;
using Clock = std::chrono::steady_clock;

class PosixPlatformTest : public pvtest::TableTestFolder {
 protected:
  // Runs a shell command and returns what it printed.
  static std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
      return output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      output.append(buffer, n);
    ::pclose(pipe);
    return output;
  }

  // The next connection on a listening socket, or -1 after `ms`.
  static int acceptWithin(int listener, int ms) {
    pollfd ready{listener, POLLIN, 0};
    return ::poll(&ready, 1, ms) == 1 ? ::accept(listener, nullptr, nullptr) : -1;
  }

  // A socket at windows/<name> that takes connections but never answers.
  int silentWindow(const std::string& name) {
    std::filesystem::create_directories(path("windows"));
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = path("windows/" + name);
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
  }

  // The window both of whose names are `name`; null when there is none.
  static pp::Window* findWindow(const char* name) {
    pp::Window* window = nullptr;
    EXPECT_EQ(pp::windowFind(name, name, window), 0);
    return window;
  }
  static pp::WindowEndpoint* createEndpoint(const char* name) {
    pp::WindowEndpoint* endpoint = nullptr;
    EXPECT_EQ(pp::windowEndpointCreate(name, endpoint), 0);
    return endpoint;
  }
};

// The limit holds before reading (a file's size) and while reading (what has
// no size up front, like a device or a file that grows); nothing is kept then.
TEST_F(PosixPlatformTest, ReadWholeFileKeepsToItsLimit) {
  std::string file = path("table.csv");
  writeBytes(file, std::string(5000, 'x'));
  std::string contents = "kept";
  EXPECT_EQ(pp::readWholeFile(file, contents, 4999), EFBIG);
  EXPECT_EQ(contents, "kept");
  EXPECT_EQ(pp::readWholeFile("/dev/zero", contents, 5000), EFBIG);
  EXPECT_EQ(contents, "kept");
  EXPECT_EQ(pp::readWholeFile(file, contents, 5000), 0);
  EXPECT_EQ(contents, std::string(5000, 'x'));
}

// A replaced file is the new text whole, with the old file's mode; nothing is
// left beside it, and what may not be written stays as it was.
TEST_F(PosixPlatformTest, ReplaceFileSwapsWholeFilesAndRefusesWhatMayNotBeWritten) {
  auto modeOf = [](const std::string& file) {
    struct stat status {};
    return ::lstat(file.c_str(), &status) == 0 ? status.st_mode : 0;
  };
  mode_t mask = ::umask(022);
  std::string file = path("t.csv");
  EXPECT_EQ(pp::replaceFile(file, "new"), 0);
  EXPECT_EQ(readBytes(file), "new");
  EXPECT_EQ(modeOf(file) & 0777, 0644u);
  ::umask(mask);
  ::chmod(file.c_str(), 0604);
  EXPECT_EQ(pp::replaceFile(file, std::string("se\0cond", 7)), 0);
  EXPECT_EQ(readBytes(file), std::string("se\0cond", 7));
  EXPECT_EQ(modeOf(file) & 07777, 0604u);
  std::filesystem::create_directories(folder + "/drive_c/work");
  EXPECT_EQ(pp::replaceFile("c:\\work\\t.csv", "drive"), 0);
  EXPECT_EQ(readBytes(folder + "/drive_c/work/t.csv"), "drive");
  // A link that leads nowhere is replaced by the file itself.
  std::filesystem::create_symlink("nowhere.csv", path("dangling.csv"));
  EXPECT_EQ(pp::replaceFile(path("dangling.csv"), "d"), 0);
  EXPECT_TRUE(S_ISREG(modeOf(path("dangling.csv"))));

  ::chmod(file.c_str(), 0444);  // read-only, for root as well
  EXPECT_EQ(pp::replaceFile(file, "x"), EACCES);
  EXPECT_EQ(readBytes(file), std::string("se\0cond", 7));
  std::filesystem::create_directory(path("folder"));
  EXPECT_EQ(pp::replaceFile(path("folder"), "x"), EISDIR);
  int missing = pp::replaceFile(path("missing/t.csv"), "x");
  EXPECT_EQ(missing, ENOENT);
  EXPECT_TRUE(pp::isNotFoundError(missing));
  EXPECT_FALSE(pp::isNotFoundError(EACCES));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dangling.csv", "drive_c", "folder", "t.csv"}));
}

// Appending and cutting short write only to the file the caller knows (by
// its stamp: size, modification time and which file it is), never create
// one, and give the stamp the file has afterwards.
TEST_F(PosixPlatformTest, AppendAndCutWriteOnlyToTheFileOfTheStamp) {
  std::string file = path("t.csv");
  writeBytes(file, "abc");
  pp::FileStamp stamp;
  ASSERT_EQ(pp::fileStampOf(file, stamp), 0);
  EXPECT_EQ(stamp.size, 3u);
  EXPECT_EQ(pp::appendToFile(file, "de", stamp), 0);
  EXPECT_EQ(pp::appendToFile(file, "", stamp), 0);
  pp::FileStamp now;
  ASSERT_EQ(pp::fileStampOf(file, now), 0);
  EXPECT_EQ(stamp, now);
  EXPECT_EQ(stamp.size, 5u);
  pp::FileStamp older = stamp;
  older.size = 3;
  EXPECT_EQ(pp::appendToFile(file, "f", older), pp::kFileChanged);
  EXPECT_EQ(pp::cutFileTo(file, 1, older), pp::kFileChanged);
  EXPECT_EQ(readBytes(file), "abcde");
  // Edited in place to the same size (a second later), or saved anew as
  // another file with the same size and time: both are another file now.
  auto setTime = [](const std::string& name, std::int64_t ns) {
    timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}};
    return ::utimensat(AT_FDCWD, name.c_str(), times, 0);
  };
  pp::FileStamp before = stamp;
  writeBytes(file, "abXde");
  ASSERT_EQ(setTime(file, before.modified + 1000000000), 0);
  EXPECT_EQ(pp::appendToFile(file, "f", stamp), pp::kFileChanged);
  ASSERT_EQ(pp::fileStampOf(file, stamp), 0);
  writeBytes(path("saved.csv"), "abYde");
  ASSERT_EQ(setTime(path("saved.csv"), stamp.modified), 0);
  ASSERT_EQ(::rename(path("saved.csv").c_str(), file.c_str()), 0);
  EXPECT_EQ(pp::appendToFile(file, "f", stamp), pp::kFileChanged);
  EXPECT_EQ(readBytes(file), "abYde");

  ASSERT_EQ(pp::fileStampOf(file, stamp), 0);
  EXPECT_EQ(pp::cutFileTo(file, 6, stamp), EINVAL);
  EXPECT_EQ(pp::cutFileTo(file, 2, stamp), 0);
  EXPECT_EQ(readBytes(file), "ab");
  EXPECT_EQ(pp::appendToFile(file, "c", stamp), 0);
  EXPECT_EQ(readBytes(file), "abc");

  pp::FileStamp none;
  EXPECT_TRUE(pp::isNotFoundError(pp::appendToFile(path("none.csv"), "x", none)));
  EXPECT_FALSE(std::filesystem::exists(path("none.csv")));
  ::chmod(file.c_str(), 0444);
  EXPECT_EQ(pp::appendToFile(file, "f", stamp), EACCES);
  EXPECT_EQ(readBytes(file), "abc");
  // A pipe in the file's place is refused at once instead of holding the caller.
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0666), 0);
  EXPECT_NE(pp::appendToFile(path("pipe"), "x", none), 0);
  EXPECT_TRUE(pp::isOutOfSpaceError(ENOSPC));
  EXPECT_FALSE(pp::isOutOfSpaceError(EACCES));
}

// A rewrite removes the temporary files of the file's own rewrites that an
// ended process left behind, and nothing else: not one of a process that
// runs, not one of another file, not a near miss of the name, not a folder
// or a link.
TEST_F(PosixPlatformTest, ARewriteRemovesOnlyItsOwnLeftoversOfEndedProcesses) {
  pid_t ended = ::fork();
  if (ended == 0)
    ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  std::string gone = std::to_string(ended);
  std::string self = std::to_string(::getpid());
  std::vector<std::string> kept = {"t.csv.tmp." + self + ".4",     "t.csv.tmp.1.5",
                                   "t.csv.tmp." + gone + ".07",    "t.csv.tmp." + gone,
                                   "t.csv.tmp." + gone + ".",      "t.csv.tmp.0" + gone + ".1",
                                   "T.csv.tmp." + gone + ".1",     "xt.csv.tmp." + gone + ".1",
                                   "t.csv.tmp." + gone + ".1.bak", "t.csv.bak.tmp." + gone + ".1",
                                   "t.csv.tmp.+" + gone + ".1",    "t.csv"};
  for (const std::string& name : kept)
    writeBytes(path(name), "kept");
  writeBytes(path("t.csv.tmp." + gone + ".3"), "left by a killed rewrite");
  writeBytes(path("t.csv.tmp." + gone + ".12"), "and another");
  std::filesystem::create_directory(path("t.csv.tmp." + gone + ".9"));
  std::filesystem::create_symlink("t.csv", path("t.csv.tmp." + gone + ".8"));
  kept.push_back("t.csv.tmp." + gone + ".9");
  kept.push_back("t.csv.tmp." + gone + ".8");
  EXPECT_EQ(pp::replaceFile(path("t.csv"), "new"), 0);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names, kept);
  EXPECT_EQ(readBytes(path("t.csv")), "new");
}

// A log record goes out whole or not at all: one cut short by the file size
// limit is taken back, so the next record starts its own line.
TEST_F(PosixPlatformTest, LogRecordsAreWholeOrNotThere) {
  std::string log = path("a.log");
  std::string report = pvtest::reportFromChild([&](std::ostringstream& out) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    ::getrlimit(RLIMIT_FSIZE, &original);
    rlimit lowered = original;
    lowered.rlim_cur = 100;
    pp::LogFile* file = nullptr;
    out << pp::logFileOpen(log, true, file) << " ";
    std::string record = std::string(39, 'r') + "\n";
    ::setrlimit(RLIMIT_FSIZE, &lowered);
    for (int i = 0; i < 3; ++i)
      out << pp::logFileAppend(file, record) << " ";
    ::setrlimit(RLIMIT_FSIZE, &original);
    out << pp::logFileAppend(file, "next\n");
    pp::logFileClose(file);
  });
  EXPECT_EQ(report, "0 0 0 " + std::to_string(EFBIG) + " 0");
  EXPECT_EQ(readBytes(log), std::string(39, 'r') + "\n" + std::string(39, 'r') + "\nnext\n");
}

// A log that cannot be opened says why, and leaves what stands at its path
// alone: a link's target is not emptied, a pipe does not hold the caller.
TEST_F(PosixPlatformTest, ARefusedLogSaysWhy) {
  writeBytes(path("target.txt"), "keep");
  ASSERT_EQ(::symlink(path("target.txt").c_str(), path("link.log").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("pipe.log").c_str(), 0666), 0);
  pp::LogFile* log = reinterpret_cast<pp::LogFile*>(1);
  EXPECT_EQ(pp::logFileOpen(path("link.log"), true, log), ELOOP);
  EXPECT_EQ(log, nullptr);
  EXPECT_EQ(pp::logFileOpen(path("pipe.log"), true, log), ENXIO);  // no reader: not waited for
  EXPECT_EQ(pp::logFileOpen("/dev/null", false, log), EINVAL);
  EXPECT_EQ(pp::logFileOpen(path("no such folder/a.log"), false, log), ENOENT);
  EXPECT_EQ(log, nullptr);
  EXPECT_EQ(readBytes(path("target.txt")), "keep");
}

TEST_F(PosixPlatformTest, RegistryKeysAndValuesThroughThePlatformCalls) {
  const auto lm = pp::RegistryRoot::LocalMachine;
  pp::RegistryKey* missing = reinterpret_cast<pp::RegistryKey*>(1);
  EXPECT_EQ(pp::registryOpenKey(lm, "SOFTWARE\\A", missing), ENOENT);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(pp::registryOpenKey(lm, nullptr, missing), EINVAL);
  EXPECT_EQ(pp::registryCreateKey(lm, "Bad\nKey", missing), EINVAL);
  EXPECT_EQ(missing, nullptr);
  pp::RegistryKey* created = nullptr;
  ASSERT_EQ(pp::registryCreateKey(lm, "SOFTWARE\\A", created), 0);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(pp::registryWriteString(created, "Name", "a\\b \"q\" \xE9"), 0);
  EXPECT_EQ(pp::registryWriteString(nullptr, "Name", "x"), EINVAL);
  EXPECT_EQ(pp::registryWriteString(created, "Name", nullptr), EINVAL);
  pp::registryCloseKey(created);
  EXPECT_EQ(readBytes(path("registry.reg")),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n"
            "\"Name\"=\"a\\\\b \\\"q\\\" \xE9\"\r\n\r\n");

  pp::RegistryKey* parent = nullptr;
  EXPECT_EQ(pp::registryOpenKey(lm, "software", parent), 0);  // a key with a key below it exists
  EXPECT_NE(parent, nullptr);
  pp::registryCloseKey(parent);
  pp::RegistryKey* key = nullptr;
  ASSERT_EQ(pp::registryOpenKey(lm, "software\\a", key), 0);
  std::string data = "unchanged";
  EXPECT_EQ(pp::registryReadValue(key, "NAME", data), 0);
  EXPECT_EQ(data, "a\\b \"q\" \xE9");
  data = "unchanged";
  EXPECT_EQ(pp::registryReadValue(key, "Other", data), ENOENT);
  EXPECT_EQ(pp::registryReadValue(nullptr, "NAME", data), EINVAL);
  EXPECT_EQ(data, "unchanged");
  EXPECT_EQ(pp::registryWriteString(key, "Bad\nName", "x"), EINVAL);
  EXPECT_EQ(pp::registryWriteString(key, "Name", "bad\ntext"), EINVAL);
  pp::registryCloseKey(key);
}

TEST_F(PosixPlatformTest, RegistryRewriteKeepsOtherLinesVerbatim) {
  namespace rf = pp::registry_file;
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\K]\r\n"
      "\"Bin\"=hex:01,02,\\\r\n  03,04\r\n"
      "\"S\"=\"old\"\r\n"
      "@=\"default\"\r\n\r\n"
      "[-HKEY_LOCAL_MACHINE\\Gone]\r\n\r\n";
  rf::Document document;
  ASSERT_TRUE(rf::parse(text, document));
  EXPECT_EQ(rf::format(document), text);
  rf::setString(rf::ensureKey(document, "hkey_local_machine\\k"), "s", "new");
  rf::setString(rf::ensureKey(document, "HKEY_LOCAL_MACHINE\\K"), "Bin", "now text");
  EXPECT_EQ(rf::format(document),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\K]\r\n"
            "\"Bin\"=\"now text\"\r\n"
            "\"S\"=\"new\"\r\n"
            "@=\"default\"\r\n\r\n"
            "[-HKEY_LOCAL_MACHINE\\Gone]\r\n\r\n");
  // A value added after a line left open by a trailing backslash stays a value.
  ASSERT_TRUE(rf::parse("Windows Registry Editor Version 5.00\n[K]\n\"B\"=hex:01,\\\n", document));
  rf::setString(rf::ensureKey(document, "K"), "New", "v");
  rf::Document reread;
  ASSERT_TRUE(rf::parse(rf::format(document), reread));
  const rf::Entry* added = rf::findValue(reread, "K", "New");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->value, "v");
  EXPECT_FALSE(rf::parse("REGEDIT4\r\n", document));
  EXPECT_TRUE(rf::parse("", document));
}

TEST_F(PosixPlatformTest, MessageBoxesAreJsonLinesAndGoToStandardError) {
  const std::string awkward = std::string("q\"b\\\n\t\x01") + "\xC3\xA9" + "\xE9" + "\xED\xA0\x80" +
                              "\xF0\x9F\x98" + "\xFF";
  testing::internal::CaptureStderr();
  pp::messageBoxShow(nullptr, "Couldn't find C:\\lib\\Device device folder");
  pp::messageBoxShow("PvHalcyn", awkward.c_str());
  std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_EQ(shown, "Couldn't find C:\\lib\\Device device folder\n" + awkward + "\n");

  // Python reads the file as strict UTF-8 and each line as strict JSON.
  std::string decoded =
      run("python3 -c 'import json,sys\n"
          "for line in open(sys.argv[1], encoding=\"utf-8\", errors=\"strict\"):\n"
          "    o = json.loads(line)\n"
          "    assert sorted(o) == [\"caption\", \"pid\", \"text\"]\n"
          "    assert o[\"pid\"] == " +
          std::to_string(::getpid()) +
          "\n"
          "    print(json.dumps(o[\"caption\"]), json.dumps(o[\"text\"]))' " +
          path("messagebox.log") + " 2>&1");
  EXPECT_EQ(decoded,
            "\"\" \"Couldn't find C:\\\\lib\\\\Device device folder\"\n"
            "\"PvHalcyn\" \"q\\\"b\\\\\\n\\t\\u0001\\u00e9\\u00e9\\u00ed\\u00a0\\u0080"
            "\\u00f0\\u009f\\u0098\\u00ff\"\n");
}

// A tool learns the boxes its driver showed: this process's lines since the
// watch began, not older ones, not another process's.
TEST_F(PosixPlatformTest, MessageBoxWatchSeesThisProcessesBoxesSinceItBegan) {
  testing::internal::CaptureStderr();
  pp::messageBoxShow(nullptr, "before");
  std::vector<std::string> texts;
  {
    pp::MessageBoxWatch watch;
    pp::messageBoxShow(nullptr, "first\nline");
    std::ofstream(path("messagebox.log"), std::ios::app)
        << "{\"caption\": \"\", \"text\": \"other\", \"pid\": 1}\nnot json\n";
    pp::messageBoxShow("PvHalcyn", "second");
    texts = watch.texts();
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(texts, (std::vector<std::string>{"first\nline", "second"}));
}

std::uint16_t boundPort(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Who holds a port and which connections this process has, as /proc says:
// a UDP port held here is not free and names this program; a TCP connection
// to a listener is found by its port, and gone once closed.
TEST(SocketOwners, HeldUdpPortsAndOwnTcpConnectionsAreFound) {
  int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  std::uint16_t held = boundPort(udp);
  EXPECT_FALSE(pp::udpPortFree(held));
  auto holders = pp::udpPortHolders(held);
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].processId, static_cast<long>(::getpid()));
  EXPECT_FALSE(holders[0].program.empty());
  ::close(udp);
  EXPECT_TRUE(pp::udpPortFree(held));
  EXPECT_TRUE(pp::udpPortHolders(held).empty());

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::uint16_t port = boundPort(listener);
  EXPECT_TRUE(pp::ownTcpConnections(port).empty());
  pp::SocketHandle client = pp::kNoSocket;
  ASSERT_EQ(pp::tcpConnect(pp::ipv4FromOctets(127, 0, 0, 2), port, 2000, client), 0);
  EXPECT_EQ(pp::ownTcpConnections(port), (std::vector<pp::Ipv4>{pp::ipv4FromOctets(127, 0, 0, 2)}));
  pp::socketClose(client);
  ::close(listener);
  EXPECT_TRUE(pp::ownTcpConnections(port).empty());
}

TEST_F(PosixPlatformTest, CopyDataReachesTheWindowAndItsAnswerComesBack) {
  EXPECT_EQ(findWindow("RTInterface"), nullptr);
  pp::WindowEndpoint* endpoint = createEndpoint("RTInterface");
  ASSERT_NE(endpoint, nullptr);
  pp::WindowEndpoint* again = reinterpret_cast<pp::WindowEndpoint*>(1);
  EXPECT_EQ(pp::windowEndpointCreate("RTInterface", again), EADDRINUSE);  // a live window's
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(pp::windowEndpointCreate("..", again), EINVAL);
  pp::Window* none = reinterpret_cast<pp::Window*>(1);
  EXPECT_EQ(pp::windowFind("RTInterface", "Other", none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(findWindow("../RTInterface"), nullptr);
  EXPECT_EQ(pp::windowSendCopyData(nullptr, 31, nullptr, 0, nullptr), EINVAL);
  pp::CopyDataMessage received;
  EXPECT_EQ(pp::windowEndpointReceive(endpoint, received, 1, 0), ETIMEDOUT);

  // The search connects too; the window skips that empty connection.
  pp::Window* window = findWindow("RTInterface");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(pp::windowSendCopyData(window, 31, nullptr, 2, nullptr), EINVAL);
  int gotIt = -1;
  std::thread owner([&] { gotIt = pp::windowEndpointReceive(endpoint, received, 7, 5000); });
  std::vector<unsigned char> selection(38);
  for (std::size_t i = 0; i < selection.size(); ++i)
    selection[i] = static_cast<unsigned char>(i);
  std::uint32_t result = 0;
  EXPECT_EQ(pp::windowSendCopyData(window, 31, selection.data(), 38, &result), 0);
  owner.join();
  EXPECT_EQ(gotIt, 0);
  EXPECT_EQ(result, 7u);
  EXPECT_EQ(received.dwData, 31u);
  EXPECT_EQ(received.data, selection);

  std::thread second([&] { gotIt = pp::windowEndpointReceive(endpoint, received, 1, 5000); });
  EXPECT_EQ(pp::windowSendCopyData(window, 25, nullptr, 0, nullptr), 0);
  second.join();
  EXPECT_EQ(received.dwData, 25u);
  EXPECT_TRUE(received.data.empty());
  pp::windowRelease(window);

  pp::windowEndpointClose(endpoint);
  EXPECT_FALSE(std::filesystem::exists(path("windows/RTInterface")));
  EXPECT_EQ(findWindow("RTInterface"), nullptr);
}

// A window that receives in short slices (console-sim, the tests' played
// windows) still takes a message whose sender connected at the end of one
// slice and writes it during the next: the slice bounds only the wait for a
// sender, never a message under way.
TEST_F(PosixPlatformTest, AMessageUnderWayOutlastsTheReceiversSlice) {
  pp::WindowEndpoint* endpoint = createEndpoint("RTInterface");
  ASSERT_NE(endpoint, nullptr);
  int sender = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path("windows/RTInterface").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // past the 20 ms slice
    const unsigned char frame[10] = {25, 0, 0, 0, 2, 0, 0, 0, 0xAB, 0xCD};
    EXPECT_EQ(::write(sender, frame, sizeof frame), 10);
  });
  pp::CopyDataMessage received;
  EXPECT_EQ(pp::windowEndpointReceive(endpoint, received, 9, 20), 0);
  late.join();
  EXPECT_EQ(received.dwData, 25u);
  EXPECT_EQ(received.data, (std::vector<unsigned char>{0xAB, 0xCD}));
  unsigned char answer[4] = {};
  EXPECT_EQ(::read(sender, answer, sizeof answer), 4);
  EXPECT_EQ(answer[0], 9);
  ::close(sender);
  pp::windowEndpointClose(endpoint);
}

TEST_F(PosixPlatformTest, StuckOrVanishingWindowIsGivenUpOn) {
  const auto timeout = std::chrono::milliseconds(pv::options::kCopyDataSendMs);
  const auto bound = timeout + pvtest::scaled(timeout);  // headroom for a loaded machine
  const int boundMs = static_cast<int>(bound.count());
  int silent = silentWindow("Dorvatine_Browser");
  pp::Window* window = findWindow("Dorvatine_Browser");
  ASSERT_NE(window, nullptr);
  int search = acceptWithin(silent, boundMs);
  if (search >= 0)
    ::close(search);

  // A window that closes at once while a large message is written: a broken
  // pipe, not a signal.
  std::thread closer([&] {
    int connection = acceptWithin(silent, boundMs);
    if (connection >= 0)
      ::close(connection);
  });
  std::vector<unsigned char> large(std::size_t{8} * 1024 * 1024, 0xAB);
  EXPECT_EQ(pp::windowSendCopyData(window, 31, large.data(),
                                   static_cast<std::uint32_t>(large.size()), nullptr),
            EPIPE);
  closer.join();

  std::atomic<bool> letGo{false};
  std::thread acceptor([&] {
    int connection = acceptWithin(silent, boundMs);  // the message: taken, never answered
    for (auto until = Clock::now() + 2 * bound; !letGo && Clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (connection >= 0)
      ::close(connection);
  });
  auto start = Clock::now();
  auto sent = std::async(std::launch::async,
                         [&] { return pp::windowSendCopyData(window, 41, nullptr, 0, nullptr); });
  bool ended = sent.wait_for(bound) == std::future_status::ready;
  auto waited = Clock::now() - start;
  letGo = true;  // a send still waiting then meets the close
  EXPECT_TRUE(ended) << "still waiting long after the time-out";
  EXPECT_EQ(sent.get(), ETIMEDOUT);
  EXPECT_GE(waited, timeout - std::chrono::milliseconds(20)) << "gave up before the time-out";
  acceptor.join();
  // Not waited on again: the next sends give up without even connecting.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(pp::windowSendCopyData(window, 31, nullptr, 0, nullptr), ETIMEDOUT);
  EXPECT_EQ(acceptWithin(silent, 0), -1) << "a send after the time-out reached the window";
  pp::windowRelease(window);
  ::close(silent);

  // The socket file left behind is stale: no window, and a new owner takes
  // it. That is another window, which answers, and is sent to at once.
  EXPECT_EQ(findWindow("Dorvatine_Browser"), nullptr);
  pp::WindowEndpoint* endpoint = createEndpoint("Dorvatine_Browser");
  ASSERT_NE(endpoint, nullptr);
  std::thread answering([&] {
    pp::CopyDataMessage message;
    pp::windowEndpointReceive(endpoint, message, 5, boundMs);
  });
  window = findWindow("Dorvatine_Browser");
  std::uint32_t answer = 0;
  EXPECT_EQ(pp::windowSendCopyData(window, 41, nullptr, 0, &answer), 0);
  EXPECT_EQ(answer, 5u);
  answering.join();
  pp::windowRelease(window);
  pp::windowEndpointClose(endpoint);
}

// A pipe in the registry file's place reads as an empty registry at once,
// and is never written over.
TEST_F(PosixPlatformTest, APipeInTheRegistrysPlaceDoesNotHoldTheCaller) {
  const std::string registry = path("registry.reg");
  ASSERT_EQ(::mkfifo(registry.c_str(), 0666), 0);
  auto calls = std::async(std::launch::async, [] {
    pp::RegistryKey* read = nullptr;
    pp::RegistryKey* created = nullptr;
    pp::registryOpenKey(pp::RegistryRoot::LocalMachine, "SOFTWARE", read);
    // A pipe is no registry file: refused, never written over.
    EXPECT_EQ(pp::registryCreateKey(pp::RegistryRoot::LocalMachine, "SOFTWARE\\A", created),
              EINVAL);
    bool written = created && pp::registryWriteString(created, "Name", "x") == 0;
    pp::registryCloseKey(read);
    pp::registryCloseKey(created);
    return read != nullptr || written;
  });
  bool ended = calls.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Writers coming and going let opens that wait for one go on.
  for (auto until = Clock::now() + std::chrono::seconds(5);
       !ended && calls.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
       Clock::now() < until;) {
    int writer = ::open(registry.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
      ::close(writer);
  }
  EXPECT_TRUE(ended) << "the registry calls waited for a writer of the pipe";
  EXPECT_FALSE(calls.get()) << "a value was read from or written to the pipe";
  struct stat status {};
  EXPECT_EQ(::lstat(registry.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// A root folder that another user owns, or a link another user put in its
// place, is not used at all: nothing is read from it or written into it, and
// drive paths name nothing. Only root can give a folder to another user.
TEST(RootFolder, AFolderOfAnotherUserIsNotUsed) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root, to give a folder to another user";
  constexpr uid_t kOther = 4321;
  char pattern[] = "/tmp/pvtest-owner-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string base = pattern;
  const std::string foreign = base + "/foreign";
  const std::string registryText =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=\"1\"\r\n\r\n";
  std::filesystem::create_directories(foreign);
  std::ofstream(foreign + "/registry.reg", std::ios::binary) << registryText;
  ASSERT_EQ(::chown(foreign.c_str(), kOther, kOther), 0);
  ::setenv("PVHALCYN_ROOT", foreign.c_str(), 1);

  EXPECT_EQ(pp::rootFolder(), "");
  EXPECT_EQ(pp::nativePath("c:\\x.txt"), "");
  pp::RegistryKey* created = nullptr;
  EXPECT_EQ(pp::registryOpenKey(pp::RegistryRoot::LocalMachine, "K", created), ENOENT);
  pp::registryCreateKey(pp::RegistryRoot::LocalMachine, "New", created);
  EXPECT_FALSE(created && pp::registryWriteString(created, "V", "2") == 0);
  pp::registryCloseKey(created);
  testing::internal::CaptureStderr();
  pp::messageBoxShow(nullptr, "shown on standard error only");
  testing::internal::GetCapturedStderr();
  EXPECT_NE(pp::writeWholeFile("c:\\x.txt", "x"), 0);
  // Nor does a replace leave its temporary file in the working folder.
  const std::string working = base + "/working";
  std::filesystem::create_directories(working);
  const auto previousFolder = std::filesystem::current_path();
  std::filesystem::current_path(working);
  int creations = ::inotify_init1(IN_NONBLOCK);
  ASSERT_GE(::inotify_add_watch(creations, working.c_str(), IN_CREATE), 0);
  EXPECT_NE(pp::replaceFile("c:\\Patch.csv", "secret"), 0);
  char event[4096];
  EXPECT_LT(::read(creations, event, sizeof event), 0) << "a temporary file in the working folder";
  ::close(creations);
  std::filesystem::current_path(previousFolder);
  pp::WindowEndpoint* refused = nullptr;
  EXPECT_EQ(pp::windowEndpointCreate("RTInterface", refused), ENOENT);
  EXPECT_EQ(refused, nullptr);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(foreign))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"registry.reg"});

  // A link to a folder of ours, made by another user: refused as well.
  std::filesystem::create_directories(base + "/ours");
  std::filesystem::create_symlink(base + "/ours", base + "/planted");
  ASSERT_EQ(::lchown((base + "/planted").c_str(), kOther, kOther), 0);
  ::setenv("PVHALCYN_ROOT", (base + "/planted").c_str(), 1);
  EXPECT_EQ(pp::rootFolder(), "");
  // The fallback under $HOME is checked the same way.
  ::unsetenv("PVHALCYN_ROOT");
  const char* home = std::getenv("HOME");
  std::string savedHome = home ? home : "";
  ::setenv("HOME", foreign.c_str(), 1);
  std::filesystem::create_directories(foreign + "/.pvhalcyn");
  ASSERT_EQ(::chown((foreign + "/.pvhalcyn").c_str(), kOther, kOther), 0);
  EXPECT_EQ(pp::rootFolder(), "");

  // A root made under umask 0 is still closed to others.
  const mode_t previousMask = ::umask(0);
  ::setenv("PVHALCYN_ROOT", (base + "/made").c_str(), 1);
  EXPECT_EQ(pp::rootFolder(), base + "/made");
  ::umask(previousMask);
  struct stat made {};
  ASSERT_EQ(::stat((base + "/made/drive_c").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0755u);

  // Once the folder is ours, it is used.
  ::setenv("PVHALCYN_ROOT", foreign.c_str(), 1);
  ASSERT_EQ(::chown(foreign.c_str(), 0, 0), 0);
  EXPECT_EQ(pp::rootFolder(), foreign);
  pp::RegistryKey* key = nullptr;
  EXPECT_EQ(pp::registryOpenKey(pp::RegistryRoot::LocalMachine, "K", key), 0);
  EXPECT_NE(key, nullptr);
  pp::registryCloseKey(key);

  if (home)
    ::setenv("HOME", savedHome.c_str(), 1);
  else
    ::unsetenv("HOME");
  ::unsetenv("PVHALCYN_ROOT");
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
}

}  // namespace
