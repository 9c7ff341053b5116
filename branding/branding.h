#pragma once
// The driver maker's branding shown by the host: a short tag, a support text
// and two bitmaps found in the host's folder.
#include <cstdint>
#include <string>

#include "platform/bitmap.h"

namespace pv {

// The host's item numbers.
inline constexpr int kBrandingTag = 1;
inline constexpr int kBrandingWelcomeBitmap = 2;
inline constexpr int kBrandingModeBarBitmap = 3;
inline constexpr int kBrandingSupportText = 4;

// The text of a string item; null for any other item.
const char* brandingText(int type);

struct BrandingBitmapItem {
  const char* fileName;
  std::uint32_t colour;  // 0x00BBGGRR, for the host's drawing
};

// The file and colour of a bitmap item; false for any other item.
bool brandingBitmapItem(int type, BrandingBitmapItem& item);

// The bitmap file's path in `folder` (the host's folder as configured).
std::string brandingBitmapPath(const std::string& folder, const char* fileName);

}  // namespace pv
