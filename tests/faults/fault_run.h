#pragma once
// Fault runs: PvHalcyn loaded as the host loads it, a fault made while a
// patch download runs, and afterwards the proof that the driver still serves
// (a console's levels are read back and a further download completes).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "autopatch/patch_driver.h"
#include "platform/options.h"
#include "support/loopback.h"

namespace pvtest {

// Each fault run must end within this: the longest the driver waits on
// purpose in one step of a download (a copy-data message to a window that
// does not answer), and headroom for the work itself, stretched on slow legs.
inline const double kFaultBoundSeconds = pv::options::kCopyDataSendMs / 1000.0 + scaledSeconds(2.0);

// Runs `run` and returns its seconds, also printed for the record of what held.
inline double secondsTaken(const std::function<void()>& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("fault run %s: %.3f s\n",
              ::testing::UnitTest::GetInstance()->current_test_info()->name(), seconds);
  return seconds;
}

inline std::size_t occurrences(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    ++count;
  return count;
}

class FaultRun : public PatchDriverTest {
 protected:
  // A console bound now on 127.0.0.<host> sends one frame to `port`, and the
  // host reads its levels back through GetChannel.
  void expectLevelsReadBack(unsigned host, int port) {
    Console console(host);
    int handle = bind(console);
    ASSERT_NE(handle, PV_NO_HANDLE);
    console.send(port, Bytes{0x11, 0x22, 0x33});
    EXPECT_TRUE(eventually([&] { return driver->GetChannel(handle, port, 2) == 0x33; }))
        << "levels of console 127.0.0." << host << " never arrived on port " << port;
    EXPECT_EQ(driver->GetChannel(handle, port, 0), 0x11);
    driver->Disconnect(handle);
  }
};

}  // namespace pvtest
