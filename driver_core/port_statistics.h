#pragma once
// What the receiver saw per bound console and port: datagrams stored, those
// refused by reason, and when the last one was stored. The receiver thread is
// the only writer (relaxed atomics, one load and one store per count: no
// locked instruction on the receive path); the host's thread reads them
// through GetPortStatistics. Connect clears an entry's counters before the
// entry is published to the receiver.
#include <cstdint>

#include "driver_core/driver_config.h"
#include "pvdriver/host_api.h"

namespace pv {
inline namespace PV_CONFIGURATION {

enum class DatagramVerdict { Stored, TooShort, HeaderNotZero, TooLong };

// Receiver thread: counts one datagram of a bound console's entry. Runs while
// the receiver has announced that entry (beginStore), so a Disconnect that
// frees it waits until the count is done.
void countDatagram(int entry, int port, DatagramVerdict verdict);

// Host's thread: clears an entry's counters while the receiver cannot see it.
void clearPortStatistics(int entry);

// GetPortStatistics' body: 1 and the record filled, or 0 and it untouched.
int readPortStatistics(int handle, int port, PvPortStatistics* record);

}  // namespace PV_CONFIGURATION
}  // namespace pv
