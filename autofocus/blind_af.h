#pragma once
// The blind auto-focus run. The host sets DMX levels in batches over a run;
// FinishBlindAF sends the first 512 of them to the console as one datagram on
// UDP 4352, escape-encoded like the console's own DMX datagrams, and clears
// them. Every call is written to the auto-focus log.
#include <cstdint>

#include "autofocus/host_records.h"

namespace pv {

inline constexpr int kAutoFocusLevelCount = 1024;  // channels 1 to 1024 can be set
inline constexpr int kAutoFocusSentLevels = 512;   // channels 1 to 512 are sent
inline constexpr int kAutoFocusPayloadBytes = 1000;

// Auto-focus datagram header fields written per send (the fixed ones are set
// by acquireSockets).
inline constexpr int kFocusSequenceOffset = 2;
inline constexpr int kFocusEncodingOffset = 5;
inline constexpr int kFocusLengthOffset = 6;
inline constexpr int kFocusPortOffset = 9;
inline constexpr int kFocusChecksumOffset = 21;

// The entry-point bodies; `hdl` is the driver handle, of which only the low
// 16 bits are used.
void startBlindAF(int hdl);
void setBlindAFChannelData(int hdl, int port, int count, const BlindAFChannelItem* items);
void sendSpot(int hdl, int port, int spot);
void sendStartChannel(int hdl, int port, int startChannel);
void finishBlindAF(int hdl);
void clearBlindAF();

// The 16-bit wrapping sum of the payload: the last byte when the length is
// odd, plus each little-endian 16-bit word from the start.
std::uint16_t focusChecksum(const unsigned char* payload, int length);

}  // namespace pv
