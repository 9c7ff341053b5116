#pragma once
// MIDI to a bound console: the message bytes behind a 10-byte header, by UDP
// to port 1350 of the console.
#include "driver_core/driver_config.h"
#include "protocol/wire_format.h"

namespace pv {
inline namespace PV_CONFIGURATION {

// The number of bytes sent, or -1 when nothing was sent because the send
// failed or the message was refused (negative or over-long length, a handle
// of 20 or more). A message held back by the '0' marker, or one for a handle
// whose console is not bound (never, or no longer), sends nothing and
// returns 0.
int sendMidi(int handle, int length, const unsigned char* message);

}  // namespace PV_CONFIGURATION
}  // namespace pv
