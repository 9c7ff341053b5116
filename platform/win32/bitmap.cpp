// A device-dependent bitmap compatible with the screen, initialised from the
// packed bitmap's header, colour table (RGB values) and pixel bits.
#include "platform/bitmap.h"

#include <windows.h>

namespace pv::platform {

BitmapHandle createBitmap(const unsigned char* packed, std::size_t size, std::size_t bitsOffset) {
  if (!packed || size < kBitmapInfoHeaderSize || bitsOffset > size)
    return nullptr;
  const auto* info = reinterpret_cast<const BITMAPINFO*>(packed);
  HDC screen = GetDC(nullptr);
  if (!screen)
    return nullptr;
  HBITMAP bitmap =
      CreateDIBitmap(screen, &info->bmiHeader, CBM_INIT, packed + bitsOffset, info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  return bitmap;
}

bool bitmapSize(BitmapHandle bitmap, BitmapSize& size) {
  BITMAP info{};
  if (!bitmap || GetObject(static_cast<HBITMAP>(bitmap), sizeof info, &info) != sizeof info)
    return false;
  size = {info.bmWidth, info.bmHeight, info.bmBitsPixel};
  return true;
}

void releaseBitmap(BitmapHandle bitmap) {
  if (bitmap)
    DeleteObject(static_cast<HBITMAP>(bitmap));
}

}  // namespace pv::platform
