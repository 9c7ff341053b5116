// Faults that would exhaust a 32-bit host's memory: a device file that unpacks
// to hundreds of megabytes, and a SendPatch whose record cannot be allocated.
// Each must end in the entry point's usual failure while the download goes
// on; nothing may end the host's process. Where memory has to run out, the
// download runs in a child process limited to a 32-bit host's address space.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#include "faults/fault_run.h"
#include "platform/options.h"

namespace pvtest {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr const char* kSanitizerSkip =
    "the sanitizers reserve far more address space than a 32-bit host has, and their "
    "allocators end the process where the driver's would throw";

// Runs `work` in a child process with 2 GiB of address space, as a 32-bit host
// has, and tells how the child ended: "exit <code>", "signal <name>", or
// "killed" when it did not end within a minute. As in the host, an exception
// that leaves the driver ends the process.
std::string inHostSizedChild(const std::function<void()>& work) {
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0)
    return "no child";
  if (child == 0) {
    constexpr rlim_t kHostAddressSpace = rlim_t{2} << 30;
    rlimit limit{kHostAddressSpace, kHostAddressSpace};
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
      ::_exit(99);
    auto asTheHost = [&work]() noexcept { work(); };
    asTheHost();
    ::_exit(0);
  }
  int status = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return "killed";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFSIGNALED(status))
    return std::string("signal ") + ::strsignal(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

class MemoryFault : public FaultRun {
 protected:
  // The device file of "Big Spot" with its Step.csv made `bytes` bytes of
  // `fill` ("LF" for line ends).
  void expandBigSpot(std::uint64_t bytes, const char* fill) {
    ASSERT_TRUE(zipTool("padded", {deviceFile("Spot 1200"), sourceFolder("Spot 1200"),
                                   "Step.csv:" + std::to_string(bytes) + ":" + fill}));
  }

  // Big Spot first, then a spot whose device file is fine.
  void download() {
    StartPatch(0);
    send("Big Spot", 2, {{0, 2, 7, 20}});
    send("Mac 500", 3, {{0, 0, 30, 16}});
    FinishPatch(0);
  }

  // Big Spot was refused with the unpack message and the next spot delivered.
  void expectBigSpotRefusedAndTheRestDelivered() {
    EXPECT_EQ(messageBoxes(),
              boxLine("Error in unzipping device file: C:\\lib\\Device\\Spot 1200.dhf."));
    EXPECT_EQ(workFile("Fixture.csv"),
              tableText({kFixtureHeader, "10003,\"Spot575_1\",1,3,7,0,0,0,,"}));
    EXPECT_NE(patchLog().find("FinishPatch: Hdl=0\n"), std::string::npos);
    EXPECT_FALSE(unpackFolderExists());
  }
};

TEST_F(MemoryFault, DeviceFileUnpackingPastTheLimitIsRefusedAndTheDownloadGoesOn) {
  expandBigSpot(pv::options::kMaxUnpackedDeviceBytes + 1, "x");
  download();
  expectBigSpotRefusedAndTheRestDelivered();
}

// 254 KB that unpack to 255 MiB of line ends: as a table, one string per line,
// far more than 2 GiB.
TEST_F(MemoryFault, ZipBombEndsInTheUnpackMessageWithinAHostsAddressSpace) {
  if (kSanitized)
    GTEST_SKIP() << kSanitizerSkip;
  expandBigSpot(std::uint64_t{255} << 20, "LF");
  EXPECT_EQ(inHostSizedChild([this] { download(); }), "exit 0");
  expectBigSpotRefusedAndTheRestDelivered();
}

// 2^31 - 1 parts of 16 bytes cannot be recorded in 2 GiB: the record is
// dropped, and the host's process and the download go on.
TEST_F(MemoryFault, PatchRecordThatCannotBeAllocatedIsDroppedAndTheHostGoesOn) {
  if (kSanitized)
    GTEST_SKIP() << kSanitizerSkip;
  PvPatchPart part{0, 0, 30, 16};
  EXPECT_EQ(inHostSizedChild([&] {
              StartPatch(0);
              SendPatch("Mac 500", 2, INT_MAX, &part);
              send("Mac 500", 3, {part});
              FinishPatch(0);
            }),
            "exit 0");
  EXPECT_EQ(occurrences(patchLog(), "SendPatch: "), 1u);
  EXPECT_EQ(workFile("Fixture.csv"),
            tableText({kFixtureHeader, "10003,\"Spot575_1\",1,3,7,0,0,0,,"}));
  EXPECT_EQ(messageBoxes(), "");
}

}  // namespace
}  // namespace pvtest
