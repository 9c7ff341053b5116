// Faults of the console connection during a link-route patch download: the
// console software resets the connection, or accepts it and never reads. The
// download must end promptly, and the driver must go on serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "faults/fault_run.h"
#include "support/tcp_listener.h"

namespace pvtest {
namespace {

using Clock = std::chrono::steady_clock;

// The console software on TCP 1100 of one loopback address. Its receive
// buffer is small, so that a large download backs up in the driver's sends.
class ConsoleSoftware {
 public:
  explicit ConsoleSoftware(unsigned host) : listener_(listenTcp(host, 1100, 4096)) {}
  ~ConsoleSoftware() {
    if (peer_ >= 0)
      ::close(peer_);
    ::close(listener_);
  }
  ConsoleSoftware(const ConsoleSoftware&) = delete;
  ConsoleSoftware& operator=(const ConsoleSoftware&) = delete;

  bool accept(int timeoutMs = 3000) {
    if (!waitReadable(listener_, timeoutMs))
      return false;
    peer_ = ::accept(listener_, nullptr, nullptr);
    return peer_ >= 0;
  }

  // Reads exactly `count` bytes, each wait at most `timeoutMs`.
  Bytes read(std::size_t count, int timeoutMs = 3000) {
    Bytes bytes(count);
    std::size_t got = 0;
    while (got < count && waitReadable(peer_, timeoutMs)) {
      ssize_t n = ::recv(peer_, bytes.data() + got, count - got, 0);
      if (n <= 0)
        break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

  // The identifier of the next frame; its body is read and dropped.
  std::int32_t nextMessageId(int timeoutMs = 3000) {
    Bytes size = read(4, timeoutMs);
    if (size.size() < 4)
      return -1;
    Bytes body = read(le32(size, 0), timeoutMs);
    return body.size() >= 4 ? static_cast<std::int32_t>(le32(body, 0)) : -1;
  }

  // Every identifier until none arrives for a while.
  std::vector<std::int32_t> drainIds() {
    std::vector<std::int32_t> ids;
    if (peer_ < 0 && !accept(2000))
      return ids;
    for (std::int32_t id = nextMessageId(300); id >= 0; id = nextMessageId(300))
      ids.push_back(id);
    return ids;
  }

  // Closes with a reset (no orderly close): linger on, time 0.
  void reset() {
    linger abort{1, 0};
    ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(peer_);
    peer_ = -1;
  }

 private:
  static std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
  }
  static bool waitReadable(int socket, int timeoutMs) {
    pollfd ready{socket, POLLIN, 0};
    return ::poll(&ready, 1, timeoutMs) == 1;
  }

  int listener_ = -1;
  int peer_ = -1;
};

class LinkFault : public FaultRun {
 protected:
  int connect(unsigned host) { return bind(Console(host)); }

  // Entries of 200 parts each: every part is sent, so 2000 of them are about
  // 8.5 MB of frames, far more than the socket buffers hold.
  void sendLargeDownload() {
    std::vector<PvPatchPart> parts(200);
    for (int p = 0; p < 200; ++p)
      parts[static_cast<std::size_t>(p)] = PvPatchPart{p, p % 16, p, 1};
    for (int spot = 1; spot <= kLargeEntries; ++spot)
      send("Spot 575", spot, parts);
  }

  // A new console with console software that reads: a whole download arrives.
  void expectLinkDownloadWorks(unsigned host) {
    ConsoleSoftware software(host);
    int handle = connect(host);
    StartPatch(handle);
    send("", 0, {{5, 0, 4, 1}});
    FinishPatch(handle);
    EXPECT_EQ(software.drainIds(), (std::vector<std::int32_t>{0, 4, 1, 2}));
    driver->Disconnect(handle);
  }

  static constexpr int kLargeEntries = 2000;
};

TEST_F(LinkFault, ResetInTheMiddleOfTheEntriesEndsTheDownloadPromptly) {
  ConsoleSoftware software(20);
  int handle = connect(20);
  StartPatch(handle);
  sendLargeDownload();

  std::atomic<bool> resetDone{false};
  std::int32_t firstId = -1, secondId = -1;
  std::thread consoleSide([&] {
    if (!software.accept())
      return;
    firstId = software.nextMessageId();
    secondId = software.nextMessageId();
    software.read(std::size_t{64} * 1024);  // a few entries, then the reset
    software.reset();
    resetDone = true;
  });
  bool finishedBeforeReset = true;
  double seconds = secondsTaken([&] {
    FinishPatch(handle);
    finishedBeforeReset = !resetDone;
  });
  consoleSide.join();

  EXPECT_EQ(firstId, 0);   // LinkStartPatch
  EXPECT_EQ(secondId, 4);  // LinkPatchCount, then the entries
  EXPECT_FALSE(finishedBeforeReset) << "the reset did not come during the download";
  EXPECT_LT(seconds, kFaultBoundSeconds);
  // The connection is gone, so further calls on the route send nothing.
  EXPECT_LT(secondsTaken([&] {
              StartPatch(handle);
              send("", 0, {{1, 0, 0, 1}});
              FinishPatch(handle);
              ClearPatch();
            }),
            kFaultBoundSeconds);
  EXPECT_EQ(messageBoxes(), "");

  expectLevelsReadBack(20, 3);
  expectLinkDownloadWorks(21);
  expectLevelsReadBack(22, 15);
  driver->Disconnect(handle);
}

TEST_F(LinkFault, ConsoleSoftwareThatNeverReadsCostsOneSendTimeOut) {
  ConsoleSoftware software(20);
  int handle = connect(20);
  ASSERT_TRUE(software.accept());
  StartPatch(handle);
  sendLargeDownload();
  double seconds = secondsTaken([&] { FinishPatch(handle); });
  EXPECT_LT(seconds, kFaultBoundSeconds);
  EXPECT_EQ(messageBoxes(), "");

  expectLevelsReadBack(20, 0);
  expectLinkDownloadWorks(21);
  driver->Disconnect(handle);
}

}  // namespace
}  // namespace pvtest
