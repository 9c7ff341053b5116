#pragma once
// What host-sim says when no levels arrive: where the driver listens and what
// usually stands in the way.
#include <optional>
#include <string>
#include <vector>

#include "pvdriver/host_api.h"
#include "tools/host-sim/driver_library.h"

namespace pv::hostsim {

// "listening on UDP 4097-4112 ...", then "try: ..."; `from` names the
// consoles the levels are taken from. `detectMs`: the detection found
// nothing, so a longer one is worth a try; none once a console was bound.
std::vector<std::string> listeningLines(int ports, const std::string& from,
                                        std::optional<int> detectMs);

// The same after a detection that found no console (or not the one asked for).
void printListening(DriverLibrary& driver, const std::vector<PvDeviceDescriptor>& detected,
                    int detectMs);

}  // namespace pv::hostsim
