#include <chrono>
#include <thread>

#include "tools/common/output.h"
#include "tools/host-sim/commands.h"

namespace pv::hostsim {
namespace {

constexpr double kDefaultWaitSeconds = 0.5;
constexpr int kLevelsPerLine = 16;

void printLevels(const std::vector<unsigned char>& levels) {
  std::string line;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (!line.empty())
      line += ' ';
    line += std::to_string(levels[i]);
    if ((i + 1) % kLevelsPerLine == 0) {
      tools::printLine(line);
      line.clear();
    }
  }
  if (!line.empty())
    tools::printLine(line);
}

}  // namespace

// Plain output for scripts: after a short wait (levels need a frame or two to
// arrive after Connect), the port and channel counts, then one port's levels.
int runDump(CommandContext& context) {
  DriverLibrary& driver = context.driver;
  double wait = context.options.seconds.value_or(kDefaultWaitSeconds);
  std::this_thread::sleep_for(std::chrono::duration<double>(wait));

  int ports = driver.GetNumPorts();
  tools::printLine("ports " + std::to_string(ports));
  for (int port = 0; port < ports; ++port) {
    tools::printLine("channels port=" + std::to_string(port) +
                     " count=" + std::to_string(driver.GetNumChannels(context.handle, port)));
  }
  PortLevels port =
      readPort(driver, context.handle, context.options.port, context.options.channels);
  if (context.options.channels > port.channelCount) {
    tools::printFailure("host-sim", "--channels " + std::to_string(context.options.channels) +
                                        ": port " + std::to_string(context.options.port) + " has " +
                                        std::to_string(port.channelCount) + " channels");
    return kExitUsage;
  }
  tools::printLine("levels port=" + std::to_string(context.options.port) +
                   " channels=" + std::to_string(port.channelCount) +
                   " shown=" + std::to_string(port.levels.size()));
  printLevels(port.levels);
  return kExitOk;
}

}  // namespace pv::hostsim
