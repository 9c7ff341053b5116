#pragma once
// What crosses the wire between the drivers, the consoles and the console
// software: the fixed ports, the layout of the DMX datagram (which the
// auto-focus datagram shares) and the MIDI datagram. Multi-byte fields are
// little-endian. The escape code of encoded levels is in escape_code.h.
#include <cstdint>

namespace pv {

// UDP: a console sends port p's levels to 4097 + p of the host's machine; the
// driver sends MIDI to 1350 and auto-focus levels to 4352 of the console.
inline constexpr std::uint16_t kFirstDmxPort = 4097;
inline constexpr std::uint16_t kMidiPort = 1350;
inline constexpr std::uint16_t kFocusPort = 4352;
// TCP: the console software listens for the console connection on 1100.
inline constexpr std::uint16_t kConsoleSoftwarePort = 1100;

// The DMX datagram: a 24-byte header, then the data.
inline constexpr int kDatagramHeaderBytes = 24;
inline constexpr int kFirstZeroOffset = 4;    // must be 0, or the datagram is not levels
inline constexpr int kEncodingOffset = 5;     // kEncodedData: escape-encoded data
inline constexpr int kLengthOffset = 6;       // 16-bit data length
inline constexpr int kSecondZeroOffset = 23;  // must be 0 as well
inline constexpr std::uint8_t kEncodedData = 1;
// Header fields only the auto-focus datagram fills.
inline constexpr int kSequenceOffset = 2;   // 16-bit datagram counter
inline constexpr int kDmxPortOffset = 9;    // the DMX port of the levels
inline constexpr int kMarkerOffset = 10;    // always kFocusMarker
inline constexpr int kChecksumOffset = 21;  // 16-bit sum of the data
inline constexpr std::uint8_t kFocusMarker = 0xFF;
// A port carries at most 1000 channels, so a datagram at most 24 + 1000 bytes.
inline constexpr int kMaxLevels = 1000;
inline constexpr int kMaxDatagramBytes = 1024;

// The MIDI datagram: a 10-byte header whose first field is the 16-bit size of
// the whole datagram, then the message.
inline constexpr int kMidiHeaderBytes = 10;
inline constexpr int kMaxMidiMessage = 258;  // the datagram buffer holds 268 bytes
// A message whose seventh byte is the character '0' is not for the console.
inline constexpr int kMidiHoldBackOffset = 6;
inline constexpr unsigned char kMidiHoldBackMarker = 0x30;

}  // namespace pv
