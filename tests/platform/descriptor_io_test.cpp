// Whole transfers on POSIX descriptors: whole files within a limit, and whole
// blocks over stream sockets that fill up, close early or stop taking bytes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/posix/descriptor_io.h"
#include "support/table_test_folder.h"
#include "support/time_scale.h"

namespace {

namespace pp = pv::platform;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class DescriptorIo : public pvtest::TableTestFolder {
 protected:
  void SetUp() override {
    TableTestFolder::SetUp();
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
  }
  void TearDown() override {
    for (int& end : ends) {
      if (end >= 0)
        ::close(end);
    }
    TableTestFolder::TearDown();
  }
  void closeEnd(int i) {
    ::close(ends[i]);
    ends[i] = -1;
  }
  // More than any socket buffer holds, with no repeating period a lost or
  // doubled chunk could hide behind.
  static std::string block(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return bytes;
  }

  int ends[2] = {-1, -1};
};

TEST_F(DescriptorIo, ReadsWholeFilesWithinTheLimitAndKeepsNothingOtherwise) {
  std::string file = path("registry.reg");
  writeBytes(file, block(70000));
  std::string contents = "before";
  EXPECT_EQ(pp::readNativeFile(file, contents, 69999, pp::FileKinds::regularOnly), EFBIG);
  EXPECT_EQ(pp::readNativeFile(path("missing"), contents, 100, pp::FileKinds::any), ENOENT);
  EXPECT_EQ(pp::readNativeFile(folder, contents, 1 << 20, pp::FileKinds::regularOnly), EINVAL);
  EXPECT_EQ(pp::readNativeFile(folder, contents, 1 << 20, pp::FileKinds::any), EISDIR);
  EXPECT_EQ(pp::readNativeFile("/dev/null", contents, 100, pp::FileKinds::regularOnly), EINVAL);
  EXPECT_EQ(contents, "before");

  EXPECT_EQ(pp::readNativeFile(file, contents, 70000, pp::FileKinds::regularOnly), 0);
  EXPECT_EQ(contents, block(70000));
  EXPECT_EQ(pp::readNativeFile("/dev/null", contents, 100, pp::FileKinds::any), 0);
  EXPECT_EQ(contents, "");
}

// A passed deadline must give 0, not a negative time: poll() would then wait
// without end.
TEST_F(DescriptorIo, WaitsEndAtTheirLimit) {
  EXPECT_EQ(pp::WaitLimit::until(Clock::now() - milliseconds(5)).nextWaitMs(), 0);
  EXPECT_EQ(pp::waitReady(ends[0], POLLIN, pp::WaitLimit::until(Clock::now())), ETIMEDOUT);
  EXPECT_EQ(pp::waitReady(ends[0], POLLIN, pp::WaitLimit::eachWait(20)), ETIMEDOUT);
  EXPECT_EQ(::write(ends[1], "x", 1), 1);
  EXPECT_EQ(pp::waitReady(ends[0], POLLIN, pp::WaitLimit::eachWait(-1)), 0);
}

// A block many times the socket buffer goes through whole while the other
// side takes it in pieces.
TEST_F(DescriptorIo, SendsAndReceivesBlocksLargerThanTheSocketHolds) {
  const std::string sent = block(std::size_t{4} * 1024 * 1024);
  std::string received(sent.size(), '\0');
  int receiveError = -1;
  std::thread receiver([&] {
    receiveError = pp::receiveAll(ends[1], received.data(), received.size(),
                                  pp::WaitLimit::until(Clock::now() + milliseconds(20000)));
  });
  EXPECT_EQ(pp::sendAll(ends[0], sent.data(), sent.size(), pp::WaitLimit::eachWait(5000)), 0);
  receiver.join();
  EXPECT_EQ(receiveError, 0);
  EXPECT_TRUE(received == sent);
}

TEST_F(DescriptorIo, GivesUpOnAPeerThatStopsTakingBytes) {
  const std::string sent = block(std::size_t{4} * 1024 * 1024);
  auto started = Clock::now();
  EXPECT_EQ(pp::sendAll(ends[0], sent.data(), sent.size(),
                        pp::WaitLimit::until(Clock::now() + milliseconds(100))),
            ETIMEDOUT);
  EXPECT_EQ(pp::sendAll(ends[0], sent.data(), sent.size(), pp::WaitLimit::eachWait(100)),
            ETIMEDOUT);
  EXPECT_LT(Clock::now() - started, pvtest::scaled(milliseconds(3000)));
}

TEST_F(DescriptorIo, GivesUpOnAPeerThatCloses) {
  EXPECT_EQ(::write(ends[0], "abc", 3), 3);
  closeEnd(0);
  char four[4];
  EXPECT_EQ(pp::receiveAll(ends[1], four, sizeof four, pp::WaitLimit::eachWait(1000)), ECONNRESET);
  // Sending to a closed peer fails with the system's code instead of raising SIGPIPE.
  EXPECT_EQ(pp::sendAll(ends[1], "abcd", 4, pp::WaitLimit::eachWait(1000)), EPIPE);
}

}  // namespace
