/*
 * Builds the lines host-sim prints when no levels arrive, naming the driver's UDP port range and
 * the consoles the levels are expected from, and prints them after a detection.
 */
#include "tools/host-sim/listening.h"

#include "platform/socket_owners.h"
#include "protocol/wire_format.h"
#include "tools/common/output.h"
#include "tools/host-sim/host_session.h"

namespace pv::hostsim {

std::vector<std::string> listeningLines(int ports, const std::string& from,
                                        std::optional<int> detectMs) {
  // N ports span kFirstDmxPort through kFirstDmxPort + N - 1; 16 ports starting at 4097 give "UDP
  // 4097-4112".
  std::string udp =
      "UDP " + std::to_string(kFirstDmxPort) + "-" + std::to_string(kFirstDmxPort + ports - 1);
  std::string longer =
      detectMs ? "a longer --detect-ms (now " + std::to_string(*detectMs) + "); " : "";
  return {
      "listening on " + udp + " (ports 0-" + std::to_string(ports - 1) +
          ") on all local addresses, from " + from,
      "try: " + longer + udp + " held by another program (" + platform::udpPortListCommand() +
          "); a firewall; the console sending to another address",
  };
}

void printListening(DriverLibrary& driver, const std::vector<PvDeviceDescriptor>& detected,
                    int detectMs) {
  std::string from = "any console (detection)";
  if (!detected.empty()) {
    from = "the detected consoles";
    for (const auto& record : detected)
      from += " " + recordAddressText(record);
  }
  // printListening always passes detectMs, so its lines always suggest a longer detection.
  for (const auto& line : listeningLines(driver.GetNumPorts(), from, detectMs))
    tools::printLine(line);
}

}  // namespace pv::hostsim
