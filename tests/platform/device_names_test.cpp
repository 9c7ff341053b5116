// Windows device names: the base name (before the first dot or colon,
// trailing spaces dropped) in any case, with or without an extension.
#include <gtest/gtest.h>

#include <string>

#include "platform/device_names.h"

namespace {

TEST(DeviceNames, ReservedWithAnyCaseAndExtension) {
  for (std::string name :
       {"CON",         "con",         "Prn",   "AUX",    "nul",       "NUL.dhf", "com3.csv",
        "COM1",        "com9.tar.gz", "LPT1",  "lpt9.x", "COM3 .csv", "nul ",    "CONIN$",
        "conout$.txt", "COM3:",       "prn:x", "COM0",   "LPT0",      "COM\xB9", "lpt\xC2\xB3.csv"})
    EXPECT_TRUE(pv::platform::isReservedDeviceName(name)) << name;
  for (std::string name : {"", ".", "..", "CONSOLE", "xCON", "COM", "LPT", "COM10", "LPT1x", " CON",
                           "COMA", "com\xB4", "nul-x.csv", "Spot 575", "Wash v1.2"})
    EXPECT_FALSE(pv::platform::isReservedDeviceName(name)) << name;
}

}  // namespace
