/*
 * Prints what the loaded driver library reports about itself: its port count, its two capability
 * words, its two version numbers and whether it exports GetPortStatistics. Each capability word is
 * shown as a number, in hex and as the numbers of its set bits, either as text lines or as one
 * JSON object.
 */
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "tools/common/output.h"
#include "tools/host-sim/commands.h"

namespace pv::hostsim {
namespace {

// caps is cast to unsigned before masking, so bit 31 of a negative value is listed too.
std::vector<int> setBits(int caps) {
  std::vector<int> bits;
  for (int bit = 0; bit < 32; ++bit) {
    if (static_cast<unsigned>(caps) & (1u << bit))
      bits.push_back(bit);
  }
  return bits;
}

// "809 (0x329: bits 0 3 5 8 9)". The bits' meanings are the host's own
// definitions, which the drivers do not carry, so the bits are named by number.
std::string capabilityText(int caps) {
  // 809 prints as "809 (0x329: bits 0 3 5 8 9)", since 809 = 512 + 256 + 32 + 8 + 1.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(caps));
  std::string text = std::to_string(caps) + " (" + hex + ": bits";
  for (int bit : setBits(caps))
    text += " " + std::to_string(bit);
  return text + ")";
}

}  // namespace

int runInfo(CommandContext& context) {
  DriverLibrary& driver = context.driver;
  int first = 0;
  int second = 0;
  driver.GetVersionInfo(&first, &second);
  int ports = driver.GetNumPorts();
  int driverCaps = driver.GetDriverCaps();
  int devCaps = driver.GetDevCaps();
  if (context.options.json) {
    tools::printLine(nlohmann::json{{"library", context.options.library},
                                    {"ports", ports},
                                    {"driverCaps", driverCaps},
                                    {"driverCapsBits", setBits(driverCaps)},
                                    {"devCaps", devCaps},
                                    {"devCapsBits", setBits(devCaps)},
                                    {"version", {first, second}},
                                    {"portStatistics", driver.GetPortStatistics != nullptr}}
                         .dump());
    return kExitOk;
  }
  tools::printLine("GetNumPorts " + std::to_string(ports));
  tools::printLine("GetDriverCaps " + capabilityText(driverCaps));
  tools::printLine("GetDevCaps " + capabilityText(devCaps));
  tools::printLine("GetVersionInfo " + std::to_string(first) + " " + std::to_string(second));
  // Only whether the export exists is reported; it is not called.
  tools::printLine(std::string("GetPortStatistics ") +
                   (driver.GetPortStatistics ? "present" : "absent"));
  return kExitOk;
}

}  // namespace pv::hostsim
