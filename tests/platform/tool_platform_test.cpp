// What the tools take from the platform: a library loaded by path only, a
// stop request as a flag, and a bounded wait over several sockets.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>

#include "platform/shared_library.h"
#include "platform/socket_types.h"
#include "platform/stop_request.h"
#include "platform/udp_socket.h"

namespace {

namespace pp = pv::platform;

TEST(SharedLibrary, IsOpenedByPathOnlyAndSaysWhyNot) {
  std::string reason;
  pp::SharedLibrary* library = nullptr;
  // A bare name is taken in the current folder, never searched for.
  EXPECT_EQ(pp::sharedLibraryOpen("libc.so.6", library, reason), ENOENT);
  EXPECT_EQ(library, nullptr);
  EXPECT_NE(reason.find("libc.so.6"), std::string::npos) << reason;
  reason.clear();
  EXPECT_EQ(pp::sharedLibraryOpen("/nonexistent/lib.so", library, reason), ENOENT);
  EXPECT_FALSE(reason.empty());
  // A readable file that is no library is the loader's refusal.
  reason.clear();
  EXPECT_EQ(pp::sharedLibraryOpen("/proc/self/status", library, reason), ENOEXEC);
  EXPECT_EQ(library, nullptr);
  EXPECT_FALSE(reason.empty());

  // The maths library this test runs with, by its full path: right for any
  // architecture the suite is built for.
  void* cosine = ::dlsym(RTLD_DEFAULT, "cos");
  Dl_info loaded{};
  ASSERT_NE(::dladdr(cosine, &loaded), 0);
  ASSERT_EQ(loaded.dli_fname[0], '/') << loaded.dli_fname;
  ASSERT_EQ(pp::sharedLibraryOpen(loaded.dli_fname, library, reason), 0) << reason;
  ASSERT_NE(library, nullptr);
  EXPECT_NE(pp::sharedLibrarySymbol(library, "cos"), nullptr);
  EXPECT_EQ(pp::sharedLibrarySymbol(library, "noSuchSymbolAnywhere"), nullptr);
  pp::sharedLibraryClose(library);
}

TEST(StopRequest, BothSignalsSetTheFlagAndTheOldHandlersComeBack) {
  struct sigaction before {};
  ::sigaction(SIGINT, nullptr, &before);
  for (int signal : {SIGINT, SIGTERM}) {
    pp::StopRequestScope scope;
    EXPECT_FALSE(pp::stopRequested());
    ASSERT_EQ(std::raise(signal), 0);  // would end the test without the scope
    EXPECT_TRUE(pp::stopRequested());
  }
  struct sigaction after {};
  ::sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  // A new scope starts without the old request.
  pp::StopRequestScope scope;
  EXPECT_FALSE(pp::stopRequested());
}

TEST(SocketWait, MarksOnlyTheReadableSocketsAndKeepsToItsTime) {
  pp::SocketHandle sockets[2] = {pp::kNoSocket, pp::kNoSocket};
  ASSERT_EQ(pp::udpOpenBound(pp::ipv4FromOctets(127, 0, 0, 1), 0, sockets[0]), 0);
  ASSERT_EQ(pp::udpOpenBound(pp::ipv4FromOctets(127, 0, 0, 1), 0, sockets[1]), 0);
  bool readable[2] = {true, true};
  int ready = -1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pp::socketsWaitReadable(sockets, 2, 50, readable, ready), 0);
  EXPECT_EQ(ready, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

  pp::SocketHandle sender = pp::kNoSocket;
  ASSERT_EQ(pp::udpOpen(sender), 0);
  const char byte = 1;
  std::uint16_t port = 0;
  ASSERT_EQ(pp::socketLocalPort(sockets[1], port), 0);
  ASSERT_EQ(pp::udpSendTo(sender, &byte, 1, pp::ipv4FromOctets(127, 0, 0, 1), port), 0);
  EXPECT_EQ(pp::socketsWaitReadable(sockets, 2, 2000, readable, ready), 0);
  EXPECT_EQ(ready, 1);
  EXPECT_FALSE(readable[0]);
  EXPECT_TRUE(readable[1]);
  for (pp::SocketHandle s : {sockets[0], sockets[1], sender})
    pp::socketClose(s);
  EXPECT_EQ(pp::socketLibraryStart(), 0);
}

TEST(Ipv4SortKey, OrdersAsTheDottedTexts) {
  EXPECT_LT(pp::ipv4SortKey(pp::ipv4FromOctets(127, 0, 0, 9)),
            pp::ipv4SortKey(pp::ipv4FromOctets(127, 0, 0, 10)));
  EXPECT_LT(pp::ipv4SortKey(pp::ipv4FromOctets(10, 255, 255, 255)),
            pp::ipv4SortKey(pp::ipv4FromOctets(127, 0, 0, 1)));
  EXPECT_EQ(pp::ipv4SortKey(pp::ipv4FromOctets(1, 2, 3, 4)), 0x01020304u);
}

}  // namespace
