#include "platform/device_names.h"

#include <string_view>

#include "platform/text_case.h"

namespace pv::platform {
namespace {

// Windows reads the superscript digits as digits in port names: one byte in
// the ANSI code page, two in UTF-8.
bool isPortDigit(std::string_view digit) {
  if (digit.size() == 1)
    return (digit[0] >= '0' && digit[0] <= '9') || digit == "\xB9" || digit == "\xB2" ||
           digit == "\xB3";
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

bool isReservedDeviceName(const std::string& name) {
  // Windows takes the name up to the first dot or colon ("COM3:" is the port
  // too), without the spaces that end it.
  std::string_view base(name);
  base = base.substr(0, base.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ')
    base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (sameIgnoringCase(base, device))
      return true;
  }
  if (base.size() < 4)
    return false;
  std::string_view prefix = base.substr(0, 3);
  return (sameIgnoringCase(prefix, "COM") || sameIgnoringCase(prefix, "LPT")) &&
         isPortDigit(base.substr(3));
}

}  // namespace pv::platform
