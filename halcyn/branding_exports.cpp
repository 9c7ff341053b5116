// The branding entry points: the item's text, or its bitmap loaded afresh
// from the host's folder at every call; run through guarded() so that
// nothing they throw reaches the host.
#include "halcyn/branding_exports.h"

#include "branding/bitmap_loader.h"
#include "branding/branding.h"
#include "driver_core/entry_guard.h"
#include "halcyn/driver_module.h"

using namespace pv;

int GetBrandingString(int type, const char** text) {
  return guarded(0, [&] {
    if (!driverUsable())
      return 0;
    const char* item = brandingText(type);
    if (!item)
      return 0;
    if (text)
      *text = item;
    return 1;
  });
}

int GetBrandingBitmap(int type, platform::BitmapHandle* bitmap, int* colour) {
  return guarded(0, [&] {
    if (!driverUsable())
      return 0;
    BrandingBitmapItem item{};
    if (!brandingBitmapItem(type, item))
      return 0;
    if (bitmap) {
      std::string path = brandingBitmapPath(moduleObjects().folders.locationDir(), item.fileName);
      *bitmap = loadBitmapFile(path);
    }
    if (colour)
      *colour = static_cast<int>(item.colour);
    return 1;
  });
}
