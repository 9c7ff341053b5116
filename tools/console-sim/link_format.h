#pragma once
// Text of one console message frame, as console-sim prints it:
//   LinkCopyData u32=31 u32=38 bytes[38]=0100...
// Values: i32=N, u32=N, text="..." (quote, backslash and non-printable bytes
// as \xNN), bytes[N]=hex.
#include <string>

#include "ndk/ndk_frame.h"

namespace pv::consolesim {

// The message's name, or "id=N" for an identifier it does not know.
std::string linkMessageName(std::int32_t id);

std::string describeFrame(const ndk::Frame& frame);

}  // namespace pv::consolesim
