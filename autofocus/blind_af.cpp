#include "autofocus/blind_af.h"

#include <cstring>

#include "driver_core/console_table.h"
#include "driver_core/dmx_receiver.h"
#include "driver_core/driver_module.h"
#include "driver_core/escape_code.h"
#include "driver_core/logs.h"
#include "platform/udp_socket.h"

namespace pv {
namespace {

// Module-wide run state, one set for all consoles.
unsigned char autoFocusLevels[kAutoFocusLevelCount] = {};  // position p: channel p + 1
std::int32_t autoFocusStartChannel = -1;
std::int32_t autoFocusPort = 0;       // never reset
std::uint32_t autoFocusSequence = 0;  // never reset; one step per datagram sent
unsigned char focusPayload[kAutoFocusPayloadBytes] = {};

// Encoded data of this size or more are not sent: the levels go plain instead.
constexpr int kEncodedLimit = kAutoFocusSentLevels;

int handleNumber(int hdl) {
  return hdl & 0xFFFF;
}

void writeLe16(unsigned char* at, unsigned value) {
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// Stores a level for a channel; channels outside 1 to 1024 are dropped.
void storeLevel(long long channel, unsigned char level) {
  if (channel < 1 || channel > kAutoFocusLevelCount)
    return;
  autoFocusLevels[channel - 1] = level;
}

// Fills the payload and the encoding, length and checksum fields of the
// header; returns the payload length. Encoded output that would reach 512
// bytes gains nothing over the levels themselves, so those go plain (byte 5 =
// 0), which the receiver stores as they are.
int encodeLevels(unsigned char* header) {
  unsigned char encoded[maxEncodedBytes(kAutoFocusSentLevels)];
  int length = encodeEscapes(autoFocusLevels, kAutoFocusSentLevels, encoded);
  bool plain = length >= kEncodedLimit;
  if (plain) {
    length = kAutoFocusSentLevels;
    std::memcpy(focusPayload, autoFocusLevels, static_cast<std::size_t>(length));
  } else {
    std::memcpy(focusPayload, encoded, static_cast<std::size_t>(length));
  }
  header[kFocusEncodingOffset] = plain ? 0 : 1;
  writeLe16(header + kFocusLengthOffset, static_cast<unsigned>(length));
  writeLe16(header + kFocusChecksumOffset, focusChecksum(focusPayload, length));
  return length;
}

// The address of the console bound under the handle, or nothing: a handle
// that names no bound console must not reach the console table's entries.
bool boundConsoleAddress(int hdl, std::uint32_t& address) {
  ConsoleEntry* entry = entryForHandle(hdl);
  if (!entry || entry->useCount.load() <= 0)
    return false;
  address = entry->address.load();
  return true;
}

// Sends the collected levels to the console of the handle. A failed send is
// neither retried nor reported.
void sendAutoFocusLevels(int hdl) {
  std::uint32_t address = 0;
  if (!boundConsoleAddress(hdl, address))
    return;
  unsigned char* header = sendSide().focusHeader;
  header[kFocusPortOffset] = static_cast<unsigned char>(autoFocusPort & 0xFF);
  writeLe16(header + kFocusSequenceOffset, autoFocusSequence & 0xFFFF);
  ++autoFocusSequence;
  int length = encodeLevels(header);

  unsigned char datagram[kDatagramHeaderBytes + kAutoFocusPayloadBytes];
  std::memcpy(datagram, header, kDatagramHeaderBytes);
  std::memcpy(datagram + kDatagramHeaderBytes, focusPayload, static_cast<std::size_t>(length));
  platform::udpSendTo(driverModule().focusSocket, datagram, kDatagramHeaderBytes + length, address,
                      kFocusPort);
}

}  // namespace

std::uint16_t focusChecksum(const unsigned char* payload, int length) {
  std::uint16_t sum = (length % 2 == 1) ? payload[length - 1] : 0;
  for (int i = 0; i + 1 < length; i += 2)
    sum = static_cast<std::uint16_t>(sum + (payload[i] | (payload[i + 1] << 8)));
  return sum;
}

void startBlindAF(int hdl) {
  appendFocusLog("====Sending Blind AF DMX data======\n");
  appendFocusLog("StartBlindAF: Hdl=%d\n", handleNumber(hdl));
}

void setBlindAFChannelData(int hdl, int port, int count, const BlindAFChannelItem* items) {
  autoFocusPort = port;
  appendFocusLog("Hdl=%d, Port =%d\n", handleNumber(hdl), port);
  if (!items)
    return;
  for (int i = 0; i < count; ++i) {
    const BlindAFChannelItem& item = items[i];
    long long channel = item.channelOffset;
    if (autoFocusStartChannel > 0)
      channel += autoFocusStartChannel;
    storeLevel(channel, item.level);
    appendFocusLog("SendAFDMX:  channel offset =%d, level=%d\n", item.channelOffset, item.level);
  }
}

void sendSpot(int hdl, int port, int spot) {
  appendFocusLog("Hdl=%x, Port =%d Spot = %d \n", handleNumber(hdl), port, spot);
}

void sendStartChannel(int hdl, int port, int startChannel) {
  appendFocusLog("Hdl=%x, Port =%d StartChannel = %d \n", handleNumber(hdl), port, startChannel);
  autoFocusStartChannel = startChannel;
}

void finishBlindAF(int hdl) {
  autoFocusStartChannel = -1;
  appendFocusLog("FinishBlindAF: Hdl=%d\n", handleNumber(hdl));
  appendFocusLog("=================================\n");
  sendAutoFocusLevels(hdl);
  std::memset(autoFocusLevels, 0, sizeof autoFocusLevels);
}

void clearBlindAF() {
  clearFocusLog();
}

}  // namespace pv
