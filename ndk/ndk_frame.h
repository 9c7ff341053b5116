#pragma once
// The console-link frame format, shared by the message builder and by readers
// of frames (console-sim).
//
//   u32 byteCount   everything after this field
//   i32 identifier
//   u32 valueCount
//   valueCount x { u8 kind; payload }
//     kind 1: i32   kind 2: u32   kind 3: u32 n, n text bytes   kind 4: u32 n, n bytes
//
// All numbers little-endian.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ndk {

enum ValueKind : std::uint8_t { kSigned = 1, kUnsigned = 2, kText = 3, kBytes = 4 };

struct FrameValue {
  ValueKind kind = kSigned;
  std::int32_t signedValue = 0;
  std::uint32_t unsignedValue = 0;
  std::vector<std::uint8_t> bytes;  // text or raw bytes
};

struct Frame {
  std::int32_t id = 0;
  std::vector<FrameValue> values;
};

enum class DecodeResult { kComplete, kNeedMore, kMalformed };

// Largest frame a reader accepts; anything larger is malformed.
inline constexpr std::uint32_t kMaxFrameBytes = 16u << 20;

// Decodes the first frame of data[0..size). On kComplete, `consumed` is the
// number of bytes the frame took.
DecodeResult decodeFrame(const std::uint8_t* data, std::size_t size, Frame& frame,
                         std::size_t& consumed);

}  // namespace ndk
