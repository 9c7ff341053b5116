/*
 * Decodes one console-link frame from a byte buffer. A bounded Reader pulls little-endian words,
 * single bytes and byte runs, and decodeValue uses it to read one kind-tagged value. decodeFrame
 * reads the length prefix with a Reader over the whole buffer, then reads the identifier, the
 * count and the values with a second Reader bounded to exactly that length, so no value can run
 * into the next frame.
 */
#include "ndk/ndk_frame.h"

#include "platform/byte_order.h"

namespace ndk {
namespace {

// Reads little-endian numbers from a bounded span; every read checks the bound.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  bool u32(std::uint32_t& out) {
    // Comparing the bytes left, rather than at + 4 against size, cannot wrap, since at never
    // passes size.
    if (size - at < 4)
      return false;
    out = pv::readLe32(data + at);
    at += 4;
    return true;
  }
  bool u8(std::uint8_t& out) {
    if (size - at < 1)
      return false;
    out = data[at++];
    return true;
  }
  bool bytes(std::uint32_t n, std::vector<std::uint8_t>& out) {
    if (size - at < n)
      return false;
    out.assign(data + at, data + at + n);
    at += n;
    return true;
  }
};

bool decodeValue(Reader& in, FrameValue& value) {
  std::uint8_t kind = 0;
  std::uint32_t word = 0;
  if (!in.u8(kind) || !in.u32(word))
    return false;
  // An unknown kind is stored here too, but the default case then rejects it.
  value.kind = static_cast<ValueKind>(kind);
  switch (kind) {
    case kSigned:
      value.signedValue = static_cast<std::int32_t>(word);
      return true;
    case kUnsigned:
      value.unsignedValue = word;
      return true;
    case kText:
    case kBytes:
      // For text and bytes the word is the length: word 3 followed by "abc" reads those three
      // bytes.
      return in.bytes(word, value.bytes);
    default:
      return false;
  }
}

}  // namespace

DecodeResult decodeFrame(const std::uint8_t* data, std::size_t size, Frame& frame,
                         std::size_t& consumed) {
  Reader head{data, size};
  std::uint32_t byteCount = 0;
  if (!head.u32(byteCount))
    return DecodeResult::kNeedMore;
  if (byteCount < 8 || byteCount > kMaxFrameBytes)
    return DecodeResult::kMalformed;
  // The head read succeeded, so size is at least 4 and this subtraction cannot wrap.
  if (size - 4 < byteCount)
    return DecodeResult::kNeedMore;

  Reader body{data + 4, byteCount};
  std::uint32_t id = 0;
  std::uint32_t count = 0;
  // Both reads succeed because byteCount is at least 8.
  body.u32(id);
  body.u32(count);
  frame.id = static_cast<std::int32_t>(id);
  frame.values.clear();
  // Each value takes at least five bytes, which bounds the count before any allocation.
  if (count > (byteCount - 8) / 5)
    return DecodeResult::kMalformed;
  // For example, byteCount 20 leaves 12 bytes, so at most 2 values.
  frame.values.resize(count);
  for (auto& value : frame.values) {
    if (!decodeValue(body, value))
      return DecodeResult::kMalformed;
  }
  // Unread bytes left inside the declared length also make the frame malformed.
  if (body.at != byteCount)
    return DecodeResult::kMalformed;
  consumed = 4 + byteCount;
  return DecodeResult::kComplete;
}

}  // namespace ndk
