#pragma once
// The one TCP connection to the console software (port 1100), moved to each
// newly bound console and closed when a console is released.
#include <cstdint>

#include "ndk/ndk_client.h"
#include "ndk/ndk_message.h"
#include "protocol/wire_format.h"

namespace pv {

// The client: it only sends, and drops every notification.
class ConsoleLinkClient : public CNDKClient {
 protected:
  void OnMessage(long) override {}
  void OnDisconnect(long) override {}
};

class ConsoleLink {
 public:
  // Closes the connection if open, then opens it to the console's address or,
  // failing that, to the address with the same first three bytes and host
  // number 1. Records in linkOpen() whether either attempt succeeded.
  void openTo(std::uint32_t address);
  void close();
  // Whether the last open succeeded; closing does not change it.
  bool linkOpen() const { return linkOpen_; }
  bool isConnected() const { return client_.IsConnected() != 0; }
  // Sends over the connection; the result is not reported.
  void send(CNDKMessage& message) { client_.SendMessageToServer(message); }

 private:
  ConsoleLinkClient client_;
  bool linkOpen_ = false;
};

}  // namespace pv
