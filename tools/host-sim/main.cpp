// host-sim: a stand-in host. Loads a driver library by path and calls it in
// the host's order: detect, connect, poll (the command), disconnect, unload.
#include <cstdio>

#include "platform/ipv4_text.h"
#include "tools/common/output.h"
#include "tools/host-sim/commands.h"
#include "tools/host-sim/driver_library.h"
#include "tools/host-sim/host_session.h"

namespace pv::hostsim {
namespace {

void printDetected(const std::vector<PvDeviceDescriptor>& detected) {
  tools::printLine("detected " + std::to_string(detected.size()));
  for (std::size_t i = 0; i < detected.size(); ++i) {
    tools::printLine("console " + std::to_string(i) + " " + recordAddressText(detected[i]));
  }
}

// Detects, connects the chosen console, runs the command, disconnects.
int runWithConsole(DriverLibrary& driver, const Options& options, const Command& command) {
  auto detected = detectConsoles(driver, options.detectMs);
  printDetected(detected);
  auto chosen = chooseConsole(detected, options.address);
  if (!chosen) {
    tools::printError(options.address
                          ? "host-sim: console " + platform::ipv4Text(*options.address) +
                                " was not detected"
                          : std::string("host-sim: no console detected"));
    return kExitNoConsole;
  }
  int prior = -1;
  int handle = driver.Connect(&*chosen, &prior) & 0xFFFF;
  std::string address = recordAddressText(*chosen);
  if (handle == kNoHandle) {
    tools::printError("host-sim: Connect failed for " + address);
    return kExitConnectFailed;
  }
  tools::printLine("connected " + address + " handle=" + std::to_string(handle) +
                   " prior=" + std::to_string(prior));
  ConsoleBinding binding(driver, handle);
  CommandContext context{driver, options, handle, address};
  return command.run(context);
}

int run(const Options& options) {
  const Command* command = findCommand(options.command);
  std::string error;
  auto driver = DriverLibrary::load(options.library, error);
  if (!driver) {
    tools::printError("host-sim: cannot load " + options.library + ": " + error);
    return kExitNoLibrary;
  }
  if (!command->needsConsole) {
    CommandContext context{*driver, options, 0, ""};
    return command->run(context);
  }
  int result = runWithConsole(*driver, options, *command);
  tools::printLine("disconnected");
  return result;
}

}  // namespace
}  // namespace pv::hostsim

int main(int argc, char** argv) {
  std::string error;
  auto options = pv::hostsim::parseOptions(argc, argv, error);
  if (!options) {
    if (!error.empty())
      std::fprintf(stderr, "host-sim: %s\n", error.c_str());
    std::fputs(pv::hostsim::usageText().c_str(), error.empty() ? stdout : stderr);
    return error.empty() ? pv::hostsim::kExitOk : pv::hostsim::kExitUsage;
  }
  return pv::hostsim::run(*options);
}
