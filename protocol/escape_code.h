#pragma once
// The 0xFE escape code of level data, shared by DMX datagrams from the console
// and auto-focus datagrams to it:
//
//   b (not 0xFE)   one level b
//   0xFE 0xFF      one level 0xFE
//   0xFE 0x01 n    a run of n + 255 channels (255 to 510)
//   0xFE k         a run of k channels (k = 0 changes nothing)
//
// A run stands for channels at level 0. The encoder and the decoder below are
// the two halves of this code.
#include <cstdint>

namespace pv {

inline constexpr std::uint8_t kEscape = 0xFE;

// Decodes `length` bytes of `data` into `levels` (`levelCount` bytes).
// Literals are written, runs write level 0, and positions at or beyond
// `levelCount` are dropped. The output position is 16-bit and wraps, as the
// sender's counter does. An escape cut off by the end of the data ends the
// decoding. Returns the number of channels the data covered (literals and
// runs, counted without the wrap): the decoded end of the frame.
int decodeEscapes(unsigned char* levels, int levelCount, const unsigned char* data, int length);

// The most bytes `levelCount` levels take once encoded: every level 0xFE
// takes two, and no run of zeros takes more bytes than it has zeros.
constexpr int maxEncodedBytes(int levelCount) {
  return levelCount > 0 ? 2 * levelCount : 0;
}

// Encodes `levelCount` levels into `output`, which has room for
// maxEncodedBytes(levelCount) bytes, and returns the number of bytes written.
// A single zero is written as the literal 0x00, runs of 2 to 254 zeros as
// 0xFE k, runs of 255 to 510 as 0xFE 0x01 (k - 255), longer runs as blocks of
// 510 (0xFE 0x01 0xFF) and then the rest; zeros at the end are left out.
int encodeEscapes(const unsigned char* levels, int levelCount, unsigned char* output);

}  // namespace pv
