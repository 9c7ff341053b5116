#pragma once
// PvHalcyn loaded as the host loads it, with its auto-focus entry points, a
// fresh root folder for its logs, and consoles on loopback that receive the
// auto-focus datagrams on UDP 4352.
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <optional>
#include <string>

#include "autofocus/focus_codec.h"
#include "support/driver_test.h"
#include "support/temp_root.h"

namespace pvtest {

// Waits at most `timeoutMs` for one datagram on `socket`.
inline std::optional<Bytes> receiveDatagram(pv::platform::SocketHandle socket, int timeoutMs) {
  pollfd ready{static_cast<int>(socket), POLLIN, 0};
  if (poll(&ready, 1, timeoutMs) != 1)
    return std::nullopt;
  Bytes datagram(2048);
  int size = receiveNow(socket, datagram.data(), int(datagram.size()));
  if (size < 0)
    return std::nullopt;
  datagram.resize(static_cast<std::size_t>(size));
  return datagram;
}

// A console on 127.0.0.<host>: its DMX socket (from Console) and its
// auto-focus socket on UDP 4352.
class FocusConsole : public Console {
 public:
  explicit FocusConsole(unsigned host) : Console(host) {
    focus_ = boundUdp(address(), 4352);
    EXPECT_NE(focus_, pv::platform::kNoSocket) << "bind 127.0.0." << host << ":4352";
  }
  ~FocusConsole() { pv::platform::socketClose(focus_); }

  std::optional<Bytes> receive(int timeoutMs = 2000) const {
    return receiveDatagram(focus_, timeoutMs);
  }

 private:
  pv::platform::SocketHandle focus_;
};

class AutoFocusDriverTest : public DriverTest {
 protected:
  std::string focusLog() const { return readFile(root.file("drive_c/PvDorvatine_AutoFocus.log")); }

  TempRoot root;  // set before the library loads (SetUp), removed after it unloads
};

}  // namespace pvtest
