#pragma once
// The driver's UDP sockets and its receiver thread, shared by reference count:
// one reference for a running detection and one per bound console. The first
// reference opens the receive sockets (UDP 4097 + port), starts the receiver
// and opens the send socket; the last closes them all and returns only after
// the receiver has ended. The receiver stores what arrives into the console
// table (through its LevelStore) and counts it in the port statistics.
#include <atomic>
#include <cstdint>

#include "driver_core/console_table.h"
#include "driver_core/driver_config.h"
#include "driver_core/port_statistics.h"
#include "platform/socket_types.h"
#include "protocol/wire_format.h"

namespace pv {
inline namespace PV_CONFIGURATION {

inline constexpr int kReceiveBufferBytes = kMaxDatagramBytes;
// The channel count an encoded first datagram gives its port lies in this
// range, whatever its decoded end: one universe at least.
inline constexpr int kMinEncodedChannels = 512;

class SocketSet {
 public:
  constexpr SocketSet(LevelStore levels, PortStatistics& statistics)
      : levels_(levels), statistics_(&statistics) {}

  void acquire();
  // Drops one reference; never takes the count below 0.
  void release();

  // The library is being unloaded: stops the receiver whatever references are
  // held, closes every socket and sets the count to 0. Returns false when the
  // receiver could not be confirmed past the library's code: the module has
  // then pinned itself and stays mapped for the rest of the process.
  bool shutDown();

  // Resets the reference count and the receiver state (library start).
  void reset();

  // Whether the receive socket of `port` could not be opened by the running
  // receiver (another program holds its UDP port). False while none runs.
  bool portBusy(int port) const;

  // Whether a receiver thread is running (for tests).
  bool receiverRunning() const { return receiver_ != nullptr; }

  // Stores one received datagram of `size` bytes that arrived on `port` from
  // `sender`, and collects the sender during a detection. Runs on the receiver
  // thread; exposed for the fuzz target and the tests.
  void handleDatagram(int port, const unsigned char* datagram, int size, std::uint32_t sender);
  // Counts a datagram from `sender` on `port` that was received without being
  // read: empty (too short) or longer than the receive buffer (too long).
  void countRefusedReceive(int port, std::uint32_t sender, DatagramVerdict verdict);

  // The unbound send socket (MIDI), open while a socket reference is held.
  platform::SocketHandle sendSocket() const { return sendSocket_; }

  struct Receiver;  // one run of the receiver thread (dmx_receiver.cpp)

 private:
  bool closeEverything(bool unloading);
  void showPortConflict(const char* missing);

  LevelStore levels_;
  PortStatistics* statistics_;
  std::atomic<std::int32_t> socketUsers_{0};
  Receiver* receiver_ = nullptr;   // the running receiver; host's thread only
  Receiver* abandoned_ = nullptr;  // one that could not be confirmed ended
  platform::SocketHandle sendSocket_ = platform::kNoSocket;
  // The port conflict is shown once per library load, not at every start.
  bool conflictShown_ = false;
  // Bit p: the running receiver has no socket for port p. Written by the
  // host's thread as the receiver starts and stops, read by GetPortStatistics.
  std::atomic<std::uint32_t> busyPorts_{0};
};

}  // namespace PV_CONFIGURATION
}  // namespace pv
