#include "driver_core/port_statistics.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace pv {
inline namespace PV_CONFIGURATION {
namespace {

// Milliseconds of a steady clock, wrapping after 49 days; ages are differences.
std::uint32_t steadyMs() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// The single writer adds without a locked instruction. Release, so a reader
// that sees a stored count also sees the time written before it.
void bump(std::atomic<std::uint32_t>& counter) {
  counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

}  // namespace

std::atomic<std::uint32_t>& PortStatistics::counterFor(PortCounters& port,
                                                       DatagramVerdict verdict) {
  switch (verdict) {
    case DatagramVerdict::Stored:
      return port.stored;
    case DatagramVerdict::TooShort:
      return port.tooShort;
    case DatagramVerdict::HeaderNotZero:
      return port.headerNotZero;
    case DatagramVerdict::TooLong:
      break;
  }
  return port.tooLong;
}

void PortStatistics::count(int entry, int port, DatagramVerdict verdict) {
  PortCounters& counts = counters_[entry].ports[port];
  if (verdict == DatagramVerdict::Stored)
    counts.lastStoredMs.store(steadyMs(), std::memory_order_relaxed);
  bump(counterFor(counts, verdict));
}

void PortStatistics::clear(int entry) {
  for (PortCounters& port : counters_[entry].ports) {
    port.stored.store(0, std::memory_order_relaxed);
    port.tooShort.store(0, std::memory_order_relaxed);
    port.headerNotZero.store(0, std::memory_order_relaxed);
    port.tooLong.store(0, std::memory_order_relaxed);
    port.lastStoredMs.store(0, std::memory_order_relaxed);
  }
}

int PortStatistics::read(int entry, int port, PortFacts facts, PvPortStatistics* record) const {
  std::uint32_t size = 0;
  std::memcpy(&size, record, sizeof size);
  if (size < PV_PORT_STATISTICS_MIN_SIZE)
    return 0;
  const PortCounters& counts = counters_[entry].ports[port];
  PvPortStatistics full{};
  full.stored = counts.stored.load(std::memory_order_acquire);
  full.refusedShort = counts.tooShort.load(std::memory_order_relaxed);
  full.refusedHeader = counts.headerNotZero.load(std::memory_order_relaxed);
  full.refusedLong = counts.tooLong.load(std::memory_order_relaxed);
  // The stamp before the clock: a datagram stored in between makes the age
  // negative, which reads as just now rather than as weeks ago.
  std::uint32_t last = counts.lastStoredMs.load(std::memory_order_relaxed);
  auto age = static_cast<std::int32_t>(steadyMs() - last);
  full.msSinceStored = full.stored == 0 ? PV_NEVER_STORED
                                        : std::min(static_cast<std::uint32_t>(std::max(age, 0)),
                                                   PV_NEVER_STORED - 1);
  full.channelCount = facts.channelCount;
  full.portState = facts.busy ? PV_PORT_BUSY : PV_PORT_OPEN;
  // Only the fields both sides know; the host's record may be older or newer.
  full.size = std::min<std::uint32_t>(size, sizeof full);
  std::memcpy(record, &full, full.size);
  return 1;
}

}  // namespace PV_CONFIGURATION
}  // namespace pv
