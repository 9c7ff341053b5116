// Without a graphics interface the handle is the packed bitmap itself, in a
// block from malloc that the receiver frees with free.
#include "platform/bitmap.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pv::platform {

int createBitmap(const unsigned char* packed, std::size_t size, std::size_t bitsOffset,
                 BitmapHandle& bitmap) {
  bitmap = nullptr;
  if (!packed || size < kBitmapInfoHeaderSize || bitsOffset > size)
    return EINVAL;
  void* copy = std::malloc(size);
  if (!copy)
    return ENOMEM;
  std::memcpy(copy, packed, size);
  bitmap = copy;
  return 0;
}

// The packed bitmap's information header: width, height (negative when top
// down), bit count, little-endian.
bool bitmapSize(BitmapHandle bitmap, BitmapSize& size) {
  if (!bitmap)
    return false;
  const auto* header = static_cast<const unsigned char*>(bitmap);
  auto le32 = [&](int at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(header[at]) |
                                     static_cast<std::uint32_t>(header[at + 1]) << 8 |
                                     static_cast<std::uint32_t>(header[at + 2]) << 16 |
                                     static_cast<std::uint32_t>(header[at + 3]) << 24);
  };
  size.width = le32(4);
  std::int32_t height = le32(8);
  size.height = height < 0 ? -height : height;
  size.bitCount = header[14] | header[15] << 8;
  return true;
}

void releaseBitmap(BitmapHandle bitmap) {
  std::free(bitmap);
}

}  // namespace pv::platform
