#pragma once
// What the receiver saw per bound console and port: datagrams stored, those
// refused by reason, and when the last one was stored. The receiver thread is
// the only writer (relaxed atomics, one load and one store per count: no
// locked instruction on the receive path); the host's thread reads them
// through GetPortStatistics. An entry's counters are cleared while the
// receiver cannot see the entry, before a bind publishes it.
#include <atomic>
#include <cstdint>

#include "driver_core/driver_config.h"
#include "pvdriver/host_api.h"

namespace pv {
inline namespace PV_CONFIGURATION {

enum class DatagramVerdict { Stored, TooShort, HeaderNotZero, TooLong };

// What the host is told about a port besides its counts.
struct PortFacts {
  int channelCount = 0;
  bool busy = false;  // the receive socket could not be opened
};

class PortStatistics {
 public:
  static constexpr int kEntries = 20;  // one per console table entry

  // Receiver thread: counts one datagram of a bound console's entry. Runs
  // while the receiver has announced that entry, so an unbind that frees it
  // waits until the count is done.
  void count(int entry, int port, DatagramVerdict verdict);

  // Host's thread: clears an entry's counters while the receiver cannot see it.
  void clear(int entry);

  // Fills the host's record of `size` bytes (its first field) for a bound
  // entry's port: 1, or 0 and the record untouched when it is too small.
  int read(int entry, int port, PortFacts facts, PvPortStatistics* record) const;

 private:
  struct PortCounters {
    std::atomic<std::uint32_t> stored{0};
    std::atomic<std::uint32_t> tooShort{0};
    std::atomic<std::uint32_t> headerNotZero{0};
    std::atomic<std::uint32_t> tooLong{0};
    std::atomic<std::uint32_t> lastStoredMs{0};
  };
  // A cache line of its own per console, apart from the console table, so the
  // receiver's counting never contends with the host polling the entries.
  struct alignas(64) ConsoleCounters {
    PortCounters ports[kPortCount];
  };
  static std::atomic<std::uint32_t>& counterFor(PortCounters& port, DatagramVerdict verdict);
  ConsoleCounters counters_[kEntries];
};

}  // namespace PV_CONFIGURATION
}  // namespace pv
