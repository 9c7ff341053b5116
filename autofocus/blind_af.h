#pragma once
// The blind auto-focus run. The host sets DMX levels in batches over a run;
// FinishBlindAF sends the first 512 of them to the console as one datagram on
// UDP 4352, escape-encoded like the console's own DMX datagrams, and clears
// them. Every call is written to the auto-focus log. The run owns its socket
// and its datagram header.
#include <cstdint>

#include "autofocus/host_records.h"
#include "platform/socket_types.h"
#include "protocol/wire_format.h"
#include "tables_util/text_log.h"

namespace pv {

inline constexpr int kAutoFocusLevelCount = 1024;  // channels 1 to 1024 can be set
inline constexpr int kAutoFocusSentLevels = 512;   // channels 1 to 512 are sent
inline constexpr int kAutoFocusPayloadBytes = 1000;

class AutoFocusRun {
 public:
  // The address of the console bound under a handle; false when the handle
  // names no bound console.
  using ConsoleAddress = bool (*)(int hdl, std::uint32_t& address);

  AutoFocusRun(TextLog& log, ConsoleAddress consoleAddress);
  ~AutoFocusRun();
  AutoFocusRun(const AutoFocusRun&) = delete;
  AutoFocusRun& operator=(const AutoFocusRun&) = delete;

  // Opens the socket the levels are sent from: a datagram socket on any free
  // local port. False when it cannot be created.
  bool openSocket();
  void closeSocket();

  // The entry-point bodies; `hdl` is the driver handle, of which only the low
  // 16 bits are used.
  void start(int hdl);
  void setChannelData(int hdl, int port, int count, const BlindAFChannelItem* items);
  void sendSpot(int hdl, int port, int spot);
  void sendStartChannel(int hdl, int port, int startChannel);
  void finish(int hdl);
  void clear();

 private:
  void storeLevel(long long channel, unsigned char level);
  int encodeLevels();
  void sendLevels(int hdl);

  TextLog& log_;
  ConsoleAddress consoleAddress_;
  platform::SocketHandle socket_ = platform::kNoSocket;
  unsigned char levels_[kAutoFocusLevelCount] = {};  // position p: channel p + 1
  std::int32_t startChannel_ = -1;
  std::int32_t port_ = 0;       // never reset
  std::uint32_t sequence_ = 0;  // never reset; one step per datagram sent
  unsigned char header_[kDatagramHeaderBytes] = {};
  unsigned char payload_[kAutoFocusPayloadBytes] = {};
};

// The 16-bit wrapping sum of the payload: the last byte when the length is
// odd, plus each little-endian 16-bit word from the start.
std::uint16_t focusChecksum(const unsigned char* payload, int length);

}  // namespace pv
