#include "branding/branding.h"

#include "tables_util/path_text.h"

namespace pv {
namespace {

constexpr char kTag[] = "DVN";
// Text 168 of the module's strings; static storage, so the host may keep the
// pointer for as long as the library is loaded.
constexpr char kSupportText[] = "For support please contact:\n\nDorvatine 2000 Inc.\n\n";

constexpr BrandingBitmapItem kWelcomeBitmap = {"welcomePvHalcyn.bmp", 0x00FFFFFF};  // white
constexpr BrandingBitmapItem kModeBarBitmap = {"modebarPvHalcyn.bmp", 0x000000FF};  // red

}  // namespace

const char* brandingText(int type) {
  switch (type) {
    case kBrandingTag:
      return kTag;
    case kBrandingSupportText:
      return kSupportText;
    default:
      return nullptr;
  }
}

bool brandingBitmapItem(int type, BrandingBitmapItem& item) {
  switch (type) {
    case kBrandingWelcomeBitmap:
      item = kWelcomeBitmap;
      return true;
    case kBrandingModeBarBitmap:
      item = kModeBarBitmap;
      return true;
    default:
      return false;
  }
}

std::string brandingBitmapPath(const std::string& folder, const char* fileName) {
  std::string path = CleanedPathCopy(folder);
  return AppendPathPart(path, fileName);
}

}  // namespace pv
