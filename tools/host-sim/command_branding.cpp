// `branding`: the branding strings and the bitmaps' sizes, as the host asks
// for them. The host owns each bitmap handle it receives; it is read and
// released through the platform's bitmap calls.
#include <cstdint>
#include <cstdio>

#include "platform/bitmap.h"
#include "tools/common/output.h"
#include "tools/host-sim/commands.h"

namespace pv::hostsim {
namespace {

// The text with line ends and quotes escaped, so it stays on one line.
std::string quoted(const char* text) {
  std::string line = "\"";
  for (const char* at = text; *at; ++at) {
    if (*at == '\n') {
      line += "\\n";
    } else {
      if (*at == '"' || *at == '\\')
        line += '\\';
      line += *at;
    }
  }
  return line + "\"";
}

// Through the platform's own calls: on Windows the handle is an HBITMAP,
// not the packed bitmap POSIX hands over.
std::string bitmapText(platform::BitmapHandle bitmap) {
  platform::BitmapSize size;
  if (!platform::bitmapSize(bitmap, size))
    return bitmap ? "unreadable" : "none";
  return std::to_string(size.width) + "x" + std::to_string(size.height) + " " +
         std::to_string(size.bitCount) + "-bit";
}

std::string colourText(int colour) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(colour));
  return text;
}

void showString(DriverLibrary& driver, int type, const char* item) {
  const char* text = nullptr;
  if (driver.GetBrandingString(type, &text) == 1 && text) {
    tools::printLine(std::string("string ") + item + " " + quoted(text));
  } else {
    tools::printLine(std::string("string ") + item + " refused");
  }
}

void showBitmap(DriverLibrary& driver, int type, const char* item) {
  void* bitmap = nullptr;
  int colour = 0;
  if (driver.GetBrandingBitmap(type, &bitmap, &colour) != 1) {
    tools::printLine(std::string("bitmap ") + item + " refused");
    return;
  }
  tools::printLine(std::string("bitmap ") + item + " " + bitmapText(bitmap) +
                   " colour=" + colourText(colour));
  platform::releaseBitmap(bitmap);
}

}  // namespace

const char* missingBranding(const DriverLibrary& driver) {
  return driver.GetBrandingString && driver.GetBrandingBitmap ? nullptr : "branding";
}

int runBranding(CommandContext& context) {
  DriverLibrary& driver = context.driver;
  showString(driver, 1, "tag");
  showString(driver, 4, "support");
  showBitmap(driver, 2, "welcome");
  showBitmap(driver, 3, "modebar");
  return kExitOk;
}

}  // namespace pv::hostsim
