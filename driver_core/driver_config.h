#pragma once
// The two drivers are built from the same sources; this is the one place where
// they differ. The build defines PV_REDUCED_DRIVER to 1 for pvdorvatine and to 0
// for PvHalcyn.
#ifndef PV_REDUCED_DRIVER
#error "PV_REDUCED_DRIVER must be defined by the build"
#endif

// Everything whose meaning depends on the configuration is declared inside
// `inline namespace PV_CONFIGURATION` (pv::full or pv::reduced): code built
// for one configuration then never links silently against the other's
// definitions, it fails to link instead.
#if PV_REDUCED_DRIVER
#define PV_CONFIGURATION reduced
#else
#define PV_CONFIGURATION full
#endif

namespace pv {
inline namespace PV_CONFIGURATION {

inline constexpr bool kReducedDriver = PV_REDUCED_DRIVER != 0;

// DMX ports per console, and so receive sockets (UDP 4097 + port).
inline constexpr int kPortCount = kReducedDriver ? 6 : 16;
// Whether the receiver decodes 0xFE escape codes (byte 5 of the header = 1);
// the reduced driver stores every datagram's data as plain levels.
inline constexpr bool kDecodesEscapes = !kReducedDriver;
// Whether SendMIDI holds back a message whose seventh byte is '0'.
inline constexpr bool kMidiHoldsBackZeroMarker = !kReducedDriver;
// Whether SetConfigCallback calls the host's callback.
inline constexpr bool kCallsConfigCallback = !kReducedDriver;
// Whether a receive port that cannot be opened is shown in a message box (the
// reduced driver shows none).
inline constexpr bool kShowsPortConflicts = !kReducedDriver;

inline constexpr int kDriverCaps = kReducedDriver ? 41 : 809;  // 0x29 : 0x329
inline constexpr int kDevCaps = kReducedDriver ? 9 : 777;      // 0x09 : 0x309
inline constexpr int kVersionMajor = 200;
inline constexpr int kVersionMinor = 200;

}  // namespace PV_CONFIGURATION
}  // namespace pv
