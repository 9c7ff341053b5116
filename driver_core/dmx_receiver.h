#pragma once
// The driver's UDP sockets and its receiver thread, shared by reference count:
// one reference for a running detection and one per bound console. The first
// reference opens the receive sockets (UDP 4097 + port), starts the receiver
// and opens the send socket; the last closes them all and returns only after
// the receiver has ended.
#include <cstdint>

#include "platform/socket_types.h"

namespace pv {

inline constexpr std::uint16_t kFirstDmxPort = 4097;
inline constexpr int kDatagramHeaderBytes = 24;
inline constexpr int kReceiveBufferBytes = 1024;
inline constexpr std::uint16_t kMidiPort = 1350;
inline constexpr std::uint16_t kFocusPort = 4352;
// The channel count an encoded first datagram gives its port lies in this
// range, whatever its decoded end: one universe at least.
inline constexpr int kMinEncodedChannels = 512;

void acquireSockets();
// Drops one reference; never takes the count below 0.
void releaseSockets();

// The library is being unloaded: stops the receiver whatever references are
// held, closes every socket and sets the count to 0. Returns false when the
// receiver could not be confirmed past the library's code: the module has then
// pinned itself and stays mapped for the rest of the process.
bool shutDownSockets();

// Resets the reference count and the receiver state (start hook).
void resetReceiverState();

// Whether a receiver thread is running (for tests).
bool receiverRunning();

// Stores one received datagram of `size` bytes that arrived on `port` from
// `sender`, and collects the sender during a detection. Runs on the receiver
// thread; exposed for the fuzz target and the tests.
void handleDatagram(int port, const unsigned char* datagram, int size, std::uint32_t sender);

// The send side, prepared by acquireSockets: the unbound send socket and the
// auto-focus datagram header.
struct SendSide {
  platform::SocketHandle socket = platform::kNoSocket;
  unsigned char focusHeader[kDatagramHeaderBytes] = {};
};
SendSide& sendSide();

}  // namespace pv
