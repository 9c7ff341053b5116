// Hands arbitrary bytes to the bitmap loader as a bitmap file. Whatever the
// headers claim, the packed bitmap it makes must lie within the file's bytes,
// and every byte of it is read here so that the sanitizers see any stray read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "branding/bitmap_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string file(reinterpret_cast<const char*>(data), size);
  pv::PackedBitmapLayout layout;
  std::vector<unsigned char> packed = pv::packedBitmapOf(file, layout);
  if (packed.empty())
    return 0;
  if (size < 14 || packed.size() != layout.bitsOffset + layout.bitsSize ||
      packed.size() > size - 14 || layout.bitsOffset != 40 + 4 * std::size_t{layout.colourEntries})
    std::abort();
  pv::platform::BitmapHandle handle = nullptr;
  if (pv::platform::createBitmap(packed.data(), packed.size(), layout.bitsOffset, handle) != 0)
    std::abort();
  const auto* bytes = static_cast<const unsigned char*>(handle);
  unsigned sum = 0;
  for (std::size_t i = 0; i < packed.size(); ++i)
    sum += bytes[i];
  pv::platform::releaseBitmap(handle);
  return sum == 0xFFFFFFFFu ? 1 : 0;
}
