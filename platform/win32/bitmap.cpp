// A device-dependent bitmap compatible with the screen, initialised from the
// packed bitmap's header, colour table (RGB values) and pixel bits.
#include "platform/bitmap.h"

#include <windows.h>

namespace pv::platform {

namespace {

// The drawing calls do not always leave a code of their own.
int lastDrawingError() {
  DWORD code = GetLastError();
  return code != 0 ? static_cast<int>(code) : ERROR_INVALID_DATA;
}

}  // namespace

int createBitmap(const unsigned char* packed, std::size_t size, std::size_t bitsOffset,
                 BitmapHandle& bitmap) {
  bitmap = nullptr;
  if (!packed || size < kBitmapInfoHeaderSize || bitsOffset > size)
    return ERROR_INVALID_PARAMETER;
  const auto* info = reinterpret_cast<const BITMAPINFO*>(packed);
  SetLastError(0);
  HDC screen = GetDC(nullptr);
  if (!screen)
    return lastDrawingError();
  HBITMAP made =
      CreateDIBitmap(screen, &info->bmiHeader, CBM_INIT, packed + bitsOffset, info, DIB_RGB_COLORS);
  int code = made ? 0 : lastDrawingError();
  ReleaseDC(nullptr, screen);
  bitmap = made;
  return code;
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
