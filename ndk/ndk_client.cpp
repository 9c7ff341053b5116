#include "ndk/ndk_client.h"

#include "platform/ipv4_text.h"
#include "platform/options.h"
#include "platform/tcp_socket.h"

namespace {
constexpr int kConnectTimeoutMs = pv::options::kConsoleConnectMs;
constexpr int kSendTimeoutMs = pv::options::kConsoleSendMs;
}  // namespace

CNDKClient::CNDKClient() : socket_(pv::platform::kNoSocket) {}

CNDKClient::~CNDKClient() {
  CloseConnection();
}

int CNDKClient::OpenConnection(const std::string& address, long port) {
  CloseConnection();
  std::optional<pv::platform::Ipv4> ip = pv::platform::parseIpv4(address);
  if (!ip || port <= 0 || port > 65535)
    return 0;
  pv::platform::tcpConnect(*ip, static_cast<std::uint16_t>(port), kConnectTimeoutMs, socket_);
  return IsConnected();
}

int CNDKClient::IsConnected() const {
  return socket_ != pv::platform::kNoSocket ? 1 : 0;
}

void CNDKClient::CloseConnection() {
  if (!IsConnected())
    return;
  // Taking what the peer sent first lets the close be an orderly one, not a
  // reset (unless the peer sent more than one drain takes).
  std::size_t dropped = 0;
  drain(dropped);
  pv::platform::socketClose(socket_);
  socket_ = pv::platform::kNoSocket;
}

// Bounded, so that a peer that never stops sending holds the host's thread
// only briefly; what is left waits for the next drain.
int CNDKClient::drain(std::size_t& dropped) {
  return pv::platform::tcpDrainIncoming(socket_, pv::options::kMaxDrainBytes,
                                        pv::options::kMaxDrainMs, dropped);
}

void CNDKClient::dropIncoming() {
  std::size_t dropped = 0;
  int error = drain(dropped);
  // What came before the peer closed is not reported: the connection is gone.
  if (error == 0 && dropped > 0)
    OnMessage(static_cast<long>(dropped));
  if (error != 0) {
    CloseConnection();
    OnDisconnect(0);
  }
}

int CNDKClient::SendMessageToServer(CNDKMessage& message) {
  if (!IsConnected())
    return 0;
  dropIncoming();
  if (!IsConnected())
    return 0;
  std::vector<std::uint8_t> frame = message.Frame();
  if (pv::platform::tcpSendAll(socket_, frame.data(), frame.size(), kSendTimeoutMs) != 0) {
    CloseConnection();
    OnDisconnect(0);
    return 0;
  }
  return 1;
}
