// The bitmap loader. A bitmap file is a 14-byte file header ("BM" first),
// then a packed bitmap: a 40-byte information header, the colour table and
// the pixel bits. The pixel bits are found right after the colour table; the
// header's own size field and the file header's bits offset are not used.
// Nothing is read or handed on from beyond the end of the file.
#include "branding/bitmap_loader.h"

#include "platform/byte_order.h"
#include "platform/files.h"
#include "platform/options.h"

namespace pv {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint16_t kBitmapSignature = 0x4D42;  // "BM", little-endian
constexpr std::uint32_t kBitFieldsCompression = 3;
constexpr std::uint32_t kUncompressed = 0;

// The fields of the information header the loader uses, by their offsets.
struct InfoHeader {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t bitCount = 0;
  std::uint32_t compression = 0;
  std::uint32_t sizeImage = 0;
  std::uint32_t clrUsed = 0;
};

InfoHeader readInfoHeader(const unsigned char* header) {
  InfoHeader info;
  info.width = static_cast<std::int32_t>(readLe32(header + 4));
  info.height = static_cast<std::int32_t>(readLe32(header + 8));
  info.bitCount = readLe16(header + 14);
  info.compression = readLe32(header + 16);
  info.sizeImage = readLe32(header + 20);
  info.clrUsed = readLe32(header + 32);
  return info;
}

// The used-colours field, or 2 to the power of the bit count when that is 0;
// above 8 bits per pixel only the used colours, and the three masks of a
// bit-field bitmap.
std::uint64_t colourEntriesOf(const InfoHeader& info) {
  std::uint64_t entries = info.clrUsed;
  if (entries == 0)
    entries = std::uint64_t{1} << (info.bitCount % 32);
  if (info.bitCount > 8)
    entries = std::uint64_t{info.clrUsed} + (info.compression == kBitFieldsCompression ? 3 : 0);
  return entries;
}

bool isRowBitCount(std::uint16_t bitCount) {
  return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 ||
         bitCount == 32;
}

// The pixel bytes the picture needs: whole rows of 4-byte multiples for an
// uncompressed or bit-field bitmap, the image size field otherwise. Nothing
// for a header that describes no picture.
std::optional<std::uint64_t> pixelBytesOf(const InfoHeader& info) {
  if (info.compression != kUncompressed && info.compression != kBitFieldsCompression) {
    if (info.sizeImage == 0)
      return std::nullopt;
    return info.sizeImage;
  }
  if (info.width <= 0 || info.height == 0 || !isRowBitCount(info.bitCount))
    return std::nullopt;
  std::uint64_t rowBytes = ((std::uint64_t(info.width) * info.bitCount + 31) / 32) * 4;
  std::int64_t height = info.height;
  std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
  return rowBytes * rows;
}

}  // namespace

std::optional<PackedBitmapLayout> packedBitmapLayout(const std::vector<unsigned char>& block) {
  if (block.size() < platform::kBitmapInfoHeaderSize)
    return std::nullopt;
  InfoHeader info = readInfoHeader(block.data());
  std::uint64_t entries = colourEntriesOf(info);
  std::uint64_t bitsOffset = platform::kBitmapInfoHeaderSize + 4 * entries;
  std::optional<std::uint64_t> bitsSize = pixelBytesOf(info);
  if (!bitsSize || bitsOffset > block.size() || *bitsSize > block.size() - bitsOffset)
    return std::nullopt;
  PackedBitmapLayout layout;
  layout.colourEntries = static_cast<std::uint32_t>(entries);
  layout.bitsOffset = static_cast<std::size_t>(bitsOffset);
  layout.bitsSize = static_cast<std::size_t>(*bitsSize);
  return layout;
}

std::vector<unsigned char> packedBitmapOf(const std::string& fileBytes,
                                          PackedBitmapLayout& layout) {
  if (fileBytes.size() < kFileHeaderSize)
    return {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(fileBytes.data());
  if (readLe16(bytes) != kBitmapSignature)
    return {};
  std::vector<unsigned char> block(bytes + kFileHeaderSize, bytes + fileBytes.size());
  std::optional<PackedBitmapLayout> found = packedBitmapLayout(block);
  if (!found)
    return {};
  layout = *found;
  // Only the picture's bytes are kept, and the header says it is the 40-byte
  // kind, so that whoever reads the packed bitmap finds the colour table and
  // the bits where the loader found them.
  block.resize(layout.bitsOffset + layout.bitsSize);
  writeLe32(block.data(), platform::kBitmapInfoHeaderSize);
  return block;
}

platform::BitmapHandle loadBitmapFile(const std::string& path) {
  std::string fileBytes;
  if (platform::readWholeFile(path, fileBytes, options::kMaxBitmapFileBytes) != 0)
    return nullptr;
  PackedBitmapLayout layout;
  std::vector<unsigned char> packed = packedBitmapOf(fileBytes, layout);
  if (packed.empty())
    return nullptr;
  platform::BitmapHandle bitmap = nullptr;
  platform::createBitmap(packed.data(), packed.size(), layout.bitsOffset, bitmap);
  return bitmap;  // none when the system refuses, as for a file that cannot be read
}

}  // namespace pv
