#pragma once
// Loads a bitmap file (".bmp") into a bitmap handle for the host.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitmap.h"

namespace pv {

// Where the parts of a packed bitmap lie, as the loader finds them.
struct PackedBitmapLayout {
  std::uint32_t colourEntries = 0;  // 4-byte entries after the 40-byte header
  std::size_t bitsOffset = 0;       // where the pixel bits start in the block
  std::size_t bitsSize = 0;         // the pixel bytes the header's picture needs
};

// The layout of `block` (a bitmap file without its 14-byte file header), or
// nothing when the header, the colour table or the pixel bits the header
// describes would lie beyond the end of the block.
std::optional<PackedBitmapLayout> packedBitmapLayout(const std::vector<unsigned char>& block);

// The packed bitmap of a whole bitmap file: the 40-byte information header
// (its size field set to 40), the colour table, then the pixel bits. Empty
// when the file is not a bitmap file or is cut short.
std::vector<unsigned char> packedBitmapOf(const std::string& fileBytes, PackedBitmapLayout& layout);

// Reads the file at `path` (a Windows-style path text) and turns it into a
// bitmap handle; null when the file cannot be read, is larger than
// options::kMaxBitmapFileBytes, or is no usable bitmap.
platform::BitmapHandle loadBitmapFile(const std::string& path);

}  // namespace pv
