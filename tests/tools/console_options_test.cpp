// console-sim's command line: which addresses it takes with and without
// --network (parsed only, nothing is sent), and its loop's stop request.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipv4_text.h"
#include "support/time_scale.h"
#include "tools/console-sim/event_loop.h"
#include "tools/console-sim/options.h"

namespace {

namespace cs = pv::consolesim;

// Puts "console-sim" in front of the words so that parseOptions sees them as argv[1] onward, as a
// real command line. The char pointers point into the strings of the by-value `words` copy, which
// stays alive until parseOptions returns.
std::optional<cs::Options> parse(std::vector<std::string> words, std::string& error) {
  words.insert(words.begin(), "console-sim");
  std::vector<char*> argv;
  for (auto& w : words)
    argv.push_back(w.data());
  return cs::parseOptions(static_cast<int>(argv.size()), argv.data(), error);
}

// Expects the words to be refused and returns the error text. EXPECT_FALSE records a failure
// without stopping, so an accepted command line gives back whatever text `error` holds.
std::string refusal(std::vector<std::string> words) {
  std::string error;
  EXPECT_FALSE(parse(std::move(words), error));
  return error;
}

// Without --network, every address in a --address list must be loopback. Here the third address is
// refused even though two good ones come before it. --host messages start with "--host:" and name
// a driver instead of a console.
TEST(ConsoleSimOptions, OtherThanLoopbackNeedsTheNetworkFlag) {
  EXPECT_EQ(refusal({"--address", "127.0.0.2,127.0.0.20,192.168.1.20"}),
            "not a loopback address: '192.168.1.20' (a console on a real network needs "
            "--network)");
  EXPECT_EQ(refusal({"--host", "10.0.0.1"}),
            "--host: not a loopback address: '10.0.0.1' (a driver on a real network needs "
            "--network)");
  // Text that is no address at all gets its own message, not the loopback one.
  EXPECT_EQ(refusal({"--address", "127.0.0.2,x"}), "not an address: 'x'");

  std::string error;
  // The flag counts wherever it stands.
  auto options =
      parse({"--address", "192.168.1.20,127.0.0.20", "--host", "192.168.1.10", "--network"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_TRUE(options->network);
  ASSERT_EQ(options->consoles.size(), 2u);
  EXPECT_EQ(pv::platform::ipv4Text(options->consoles[0]), "192.168.1.20");
  EXPECT_EQ(pv::platform::ipv4Text(options->host), "192.168.1.10");

  // `options` and `error` are reused. Without the flag, `network` stays false.
  options = parse({"--address", "127.0.0.20"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_FALSE(options->network);
}

// A --level takes the form PORT:FIRST[-LAST]=VALUE, and the holds are kept in the order given.
TEST(ConsoleSimOptions, PatternAndHeldLevels) {
  std::string error;
  auto options = parse({"--pattern", "chase", "--level", "0:1-24=255", "--level", "3:7=0"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->pattern, cs::Pattern::Chase);
  ASSERT_EQ(options->holds.size(), 2u);
  EXPECT_EQ(options->holds[0].first, 1);
  EXPECT_EQ(options->holds[0].last, 24);
  EXPECT_EQ(options->holds[0].value, 255);
  EXPECT_EQ(options->holds[1].port, 3);
  EXPECT_EQ(options->holds[1].last, 7);
  // Each of these is refused: channel 0, value 256, port 16, a reversed range, no value, no port
  // and a non-number.
  for (const char* bad : {"0:0=1", "0:1=256", "16:1=1", "0:5-4=1", "0:1", "1=2", "0:a=1"})
    EXPECT_NE(refusal({"--level", bad}).find("--level needs"), std::string::npos) << bad;
  EXPECT_EQ(refusal({"--pattern", "blink"}), "--pattern needs wave, still or chase");
  // --ports 2 leaves ports 0-1, so port 2 is refused. --channels 24 leaves channels 1-24, so a
  // range ending at 25 is refused.
  EXPECT_NE(refusal({"--ports", "2", "--level", "2:1=1"}).find("ports 0-1"), std::string::npos);
  EXPECT_NE(refusal({"--channels", "24", "--level", "0:1-25=1"}).find("channels 1-24"),
            std::string::npos);
}

// The unspecified address, the broadcast address and multicast addresses are refused for both
// flags, whether --network is given or not.
TEST(ConsoleSimOptions, NoUnspecifiedBroadcastOrMulticastAddressEitherWay) {
  for (const char* address : {"0.0.0.0", "255.255.255.255", "224.0.0.1", "239.255.255.250"}) {
    for (bool network : {false, true}) {
      std::vector<std::string> words = {"--address", address};
      if (network)
        words.push_back("--network");
      EXPECT_EQ(refusal(words), std::string("not a unicast address: '") + address + "'");
      // Swaps only the first word, so the same address and flag are tried with --host.
      words[0] = "--host";
      EXPECT_EQ(refusal(words), std::string("--host: not a unicast address: '") + address + "'");
    }
  }
  std::string error;
  EXPECT_TRUE(parse({"--address", "223.255.255.254,240.0.0.1", "--network"}, error)) << error;
}

TEST(ConsoleSimLoop, AStopRequestBeforeTheWaitStillEndsTheLoop) {
  cs::EventLoop loop;
  int ticks = 0;
  loop.every(std::chrono::hours(1), [&] { ++ticks; });
  // The stop request is made on this thread before run starts. The one-hour timer never comes due,
  // so `ticks` staying 0 shows that the request alone ended the loop.
  ASSERT_EQ(std::raise(SIGINT), 0);
  auto start = std::chrono::steady_clock::now();
  loop.run();  // no run time: only the request ends it
  EXPECT_LT(std::chrono::steady_clock::now() - start, pvtest::scaled(std::chrono::seconds(2)));
  EXPECT_EQ(ticks, 0);
}

TEST(ConsoleSimLoop, AStopRequestDuringALongWaitIsSeenWithinASlice) {
  cs::EventLoop loop;
  loop.every(std::chrono::hours(1), [] {});
  // The request comes 100 ms into a wait for a one-hour timer. Ending well under the bound means
  // the wait does not sleep through to the timer.
  std::thread requester([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::raise(SIGTERM);  // handled on this thread, not the waiting one
  });
  auto start = std::chrono::steady_clock::now();
  loop.run();
  // Joined before the elapsed time is checked, so the thread ends before `requester` is destroyed.
  requester.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, pvtest::scaled(std::chrono::seconds(2)));
}

}  // namespace
