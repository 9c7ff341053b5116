#pragma once
// Bitmaps handed to the host. The driver lays a picture out as a packed
// device-independent bitmap (a 40-byte information header, the colour table,
// then the pixel bits) and the platform turns that into the handle the host
// draws with. The host owns every handle it receives.
//
// Windows: a device-dependent bitmap (HBITMAP) compatible with the screen.
// POSIX: a pointer to a copy of the packed bitmap itself, allocated with
// malloc; the receiver frees it with free (see docs/posix-platform.md).
#include <cstddef>

namespace pv::platform {

using BitmapHandle = void*;

// The size of the information header that starts every packed bitmap.
inline constexpr std::size_t kBitmapInfoHeaderSize = 40;

// Creates a bitmap from `packed`, `size` bytes in all, whose pixel bits start
// `bitsOffset` bytes in. The caller has checked that the header, the colour
// table and the pixel bits lie within those bytes. 0 or the system's error
// code (errno on POSIX, GetLastError() on Windows; EINVAL /
// ERROR_INVALID_PARAMETER for bytes too short to be a bitmap); `bitmap` is
// null on failure.
int createBitmap(const unsigned char* packed, std::size_t size, std::size_t bitsOffset,
                 BitmapHandle& bitmap);

// What a handle from createBitmap holds, as its owner sees it.
struct BitmapSize {
  int width = 0;
  int height = 0;
  int bitCount = 0;  // bits per pixel
};
// False for a null handle or one the platform does not know. A question about
// a handle, not an operation: the system keeps no code for the answer.
bool bitmapSize(BitmapHandle bitmap, BitmapSize& size);

// Releases a handle made by createBitmap, as its owner would (tools, tests).
void releaseBitmap(BitmapHandle bitmap);

}  // namespace pv::platform
