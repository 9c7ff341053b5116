// The branding entry points: the item's text, or its bitmap loaded afresh
// from the host's folder at every call; run through entryPoint() so that
// they are inert while the library is unusable and nothing they throw
// reaches the host.
#include "driver_core/entry_points.h"

#include "branding/bitmap_loader.h"
#include "branding/branding.h"
#include "driver_core/entry_guard.h"
#include "halcyn/driver_module.h"

using namespace pv;

// The platform's bitmap is the very handle the host receives.
static_assert(std::is_same_v<platform::BitmapHandle, PvBitmapHandle>);

int PV_CALL GetBrandingString(int type, const char** text) {
  return entryPoint(0, [&] {
    const char* item = brandingText(type);
    if (!item)
      return 0;
    if (text)
      *text = item;
    return 1;
  });
}

int PV_CALL GetBrandingBitmap(int type, PvBitmapHandle* bitmap, int* colour) {
  return entryPoint(0, [&] {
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

PV_BRANDING_ENTRY_POINTS(PV_CHECK_ENTRY_POINT)
