#pragma once
// The auto-focus datagrams a console receives on UDP 4352, decoded as
// console-sim prints them:
//   focus 127.0.0.2 seq=0 port=3 encoded length=3 checksum=ok levels=4:9
// The levels are the non-zero ones as channel:level, channels from 1.
#include <cstdint>
#include <string>
#include "protocol/wire_format.h"

namespace pv::consolesim {

// "seq=0 port=3 encoded length=3 checksum=ok levels=4:9"; "plain" instead of
// "encoded" when byte 5 is not 1; "checksum=bad(sent=0x0001,data=0x0002)" on
// a mismatch; "received=N" when the length field and the datagram disagree.
std::string describeFocusDatagram(const std::uint8_t* datagram, int size);

}  // namespace pv::consolesim
