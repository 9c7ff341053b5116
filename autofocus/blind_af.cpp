#include "autofocus/blind_af.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/udp_socket.h"
#include "protocol/escape_code.h"
#include "pvdriver/host_api.h"

namespace pv {
namespace {

// Encoded data of this size or more are not sent: the levels go plain instead.
constexpr int kEncodedLimit = kAutoFocusSentLevels;

}  // namespace

std::uint16_t focusChecksum(const unsigned char* payload, int length) {
  std::uint16_t sum = (length % 2 == 1) ? payload[length - 1] : 0;
  for (int i = 0; i + 1 < length; i += 2)
    sum = static_cast<std::uint16_t>(sum + readLe16(payload + i));
  return sum;
}

// The header's fixed fields: the auto-focus port in bytes 0 and 1, the marker,
// and the zeros (bytes 2 to 4, 8 and 23) that every DMX datagram has.
AutoFocusRun::AutoFocusRun(TextLog& log, ConsoleAddress consoleAddress)
    : log_(log), consoleAddress_(consoleAddress) {
  writeLe16(header_, kFocusPort);
  header_[kMarkerOffset] = kFocusMarker;
}

AutoFocusRun::~AutoFocusRun() {
  closeSocket();
}

bool AutoFocusRun::openSocket() {
  closeSocket();
  return platform::udpOpenBound(0, 0, socket_) == 0;
}

void AutoFocusRun::closeSocket() {
  platform::socketClose(socket_);
  socket_ = platform::kNoSocket;
}

// Stores a level for a channel; channels outside 1 to 1024 are dropped.
void AutoFocusRun::storeLevel(long long channel, unsigned char level) {
  if (channel < 1 || channel > kAutoFocusLevelCount)
    return;
  levels_[channel - 1] = level;
}

// Fills the payload and the encoding, length and checksum fields of the
// header; returns the payload length. Encoded output that would reach 512
// bytes gains nothing over the levels themselves, so those go plain (byte 5 =
// 0), which the receiver stores as they are.
int AutoFocusRun::encodeLevels() {
  unsigned char encoded[maxEncodedBytes(kAutoFocusSentLevels)];
  int length = encodeEscapes(levels_, kAutoFocusSentLevels, encoded);
  bool plain = length >= kEncodedLimit;
  if (plain) {
    length = kAutoFocusSentLevels;
    std::memcpy(payload_, levels_, static_cast<std::size_t>(length));
  } else {
    std::memcpy(payload_, encoded, static_cast<std::size_t>(length));
  }
  header_[kEncodingOffset] = plain ? 0 : kEncodedData;
  writeLe16(header_ + kLengthOffset, static_cast<std::uint16_t>(length));
  writeLe16(header_ + kChecksumOffset, focusChecksum(payload_, length));
  return length;
}

// Sends the collected levels to the console of the handle. A handle that names
// no bound console sends nothing; a failed send is neither retried nor
// reported.
void AutoFocusRun::sendLevels(int hdl) {
  std::uint32_t address = 0;
  if (!consoleAddress_ || !consoleAddress_(hdl, address))
    return;
  header_[kDmxPortOffset] = static_cast<unsigned char>(port_ & 0xFF);
  writeLe16(header_ + kSequenceOffset, static_cast<std::uint16_t>(sequence_ & 0xFFFF));
  ++sequence_;
  int length = encodeLevels();

  unsigned char datagram[kDatagramHeaderBytes + kAutoFocusPayloadBytes];
  std::memcpy(datagram, header_, kDatagramHeaderBytes);
  std::memcpy(datagram + kDatagramHeaderBytes, payload_, static_cast<std::size_t>(length));
  platform::udpSendTo(socket_, datagram, kDatagramHeaderBytes + length, address, kFocusPort);
}

void AutoFocusRun::start(int hdl) {
  log_.append("====Sending Blind AF DMX data======\n");
  log_.append("StartBlindAF: Hdl=%d\n", pvHandleIndex(hdl));
}

void AutoFocusRun::setChannelData(int hdl, int port, int count, const BlindAFChannelItem* items) {
  port_ = port;
  log_.append("Hdl=%d, Port =%d\n", pvHandleIndex(hdl), port);
  if (!items)
    return;
  for (int i = 0; i < count; ++i) {
    const BlindAFChannelItem& item = items[i];
    long long channel = item.channelOffset;
    if (startChannel_ > 0)
      channel += startChannel_;
    storeLevel(channel, item.level);
    log_.append("SendAFDMX:  channel offset =%d, level=%d\n", item.channelOffset, item.level);
  }
}

void AutoFocusRun::sendSpot(int hdl, int port, int spot) {
  log_.append("Hdl=%x, Port =%d Spot = %d \n", pvHandleIndex(hdl), port, spot);
}

void AutoFocusRun::sendStartChannel(int hdl, int port, int startChannel) {
  log_.append("Hdl=%x, Port =%d StartChannel = %d \n", pvHandleIndex(hdl), port, startChannel);
  startChannel_ = startChannel;
}

void AutoFocusRun::finish(int hdl) {
  startChannel_ = -1;
  log_.append("FinishBlindAF: Hdl=%d\n", pvHandleIndex(hdl));
  log_.append("=================================\n");
  sendLevels(hdl);
  std::memset(levels_, 0, sizeof levels_);
}

void AutoFocusRun::clear() {
  log_.clear();
}

}  // namespace pv
