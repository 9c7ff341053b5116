#include "ndk/ndk_client.h"

#include <cstdio>

#include "platform/options.h"
#include "platform/tcp_socket.h"

namespace {
constexpr int kConnectTimeoutMs = 1500;
constexpr int kSendTimeoutMs = 1000;

bool parseDotted(const std::string& text, pv::platform::Ipv4& address) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4)
    return false;
  if (a > 255 || b > 255 || c > 255 || d > 255)
    return false;
  address = pv::platform::ipv4FromOctets(a, b, c, d);
  return true;
}
}  // namespace

CNDKClient::CNDKClient() : socket_(pv::platform::kNoSocket) {}

CNDKClient::~CNDKClient() {
  CloseConnection();
}

int CNDKClient::OpenConnection(const std::string& address, long port) {
  CloseConnection();
  pv::platform::Ipv4 ip = 0;
  if (!parseDotted(address, ip) || port <= 0 || port > 65535)
    return 0;
  socket_ = pv::platform::tcpConnect(ip, static_cast<std::uint16_t>(port), kConnectTimeoutMs);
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
  drain();
  pv::platform::socketClose(socket_);
  socket_ = pv::platform::kNoSocket;
}

// Bounded, so that a peer that never stops sending holds the host's thread
// only briefly; what is left waits for the next drain.
int CNDKClient::drain() {
  return pv::platform::tcpDrainIncoming(socket_, pv::options::kMaxDrainBytes,
                                        pv::options::kMaxDrainMs);
}

void CNDKClient::dropIncoming() {
  int dropped = drain();
  if (dropped > 0)
    OnMessage(dropped);
  if (dropped < 0) {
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
  if (!pv::platform::tcpSendAll(socket_, frame.data(), frame.size(), kSendTimeoutMs)) {
    CloseConnection();
    OnDisconnect(0);
    return 0;
  }
  return 1;
}
