#include "tools/common/output.h"
#include "tools/host-sim/commands.h"

namespace pv::hostsim {

int runInfo(CommandContext& context) {
  DriverLibrary& driver = context.driver;
  int first = 0;
  int second = 0;
  driver.GetVersionInfo(&first, &second);
  tools::printLine("GetNumPorts " + std::to_string(driver.GetNumPorts()));
  tools::printLine("GetDriverCaps " + std::to_string(driver.GetDriverCaps()));
  tools::printLine("GetDevCaps " + std::to_string(driver.GetDevCaps()));
  tools::printLine("GetVersionInfo " + std::to_string(first) + " " + std::to_string(second));
  return kExitOk;
}

}  // namespace pv::hostsim
