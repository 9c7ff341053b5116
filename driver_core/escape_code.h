#pragma once
// The 0xFE escape code of level data, shared by DMX datagrams from the console
// and auto-focus datagrams to it:
//
//   b (not 0xFE)   one level b
//   0xFE 0xFF      one level 0xFE
//   0xFE 0x01 n    a run of n + 255 channels (255 to 510)
//   0xFE k         a run of k channels (k = 0 changes nothing)
//
// A run stands for channels at level 0.
#include <cstdint>

namespace pv {

inline constexpr std::uint8_t kEscape = 0xFE;

// Decodes `length` bytes of `data` into `levels` (kLevels bytes). Literals are
// written, runs write level 0, and positions at or beyond `levelCount` are
// dropped. The output position is 16-bit and wraps, as the sender's counter
// does. An escape cut off by the end of the data ends the decoding.
void decodeEscapes(unsigned char* levels, int levelCount, const unsigned char* data, int length);

}  // namespace pv
