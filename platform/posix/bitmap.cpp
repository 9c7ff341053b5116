// Without a graphics interface the handle is the packed bitmap itself, in a
// block from malloc that the receiver frees with free.
#include "platform/bitmap.h"

#include <cstdlib>
#include <cstring>

namespace pv::platform {

BitmapHandle createBitmap(const unsigned char* packed, std::size_t size, std::size_t bitsOffset) {
  if (!packed || size < kBitmapInfoHeaderSize || bitsOffset > size)
    return nullptr;
  void* copy = std::malloc(size);
  if (!copy)
    return nullptr;
  std::memcpy(copy, packed, size);
  return copy;
}

void releaseBitmap(BitmapHandle bitmap) {
  std::free(bitmap);
}

}  // namespace pv::platform
