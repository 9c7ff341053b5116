// host-sim: a stand-in host. Loads a driver library by path and calls it in
// the host's order: detect, connect, poll (the command), disconnect, unload.
#include <cstdio>

#include "platform/ipv4_text.h"
#include "platform/socket_types.h"
#include "tools/common/output.h"
#include "tools/host-sim/commands.h"
#include "tools/host-sim/driver_library.h"
#include "tools/host-sim/host_session.h"
#include "tools/host-sim/listening.h"

namespace pv::hostsim {
namespace {

void fail(const std::string& what) {
  tools::printFailure("host-sim", what);
}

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
    printListening(driver, detected, options.detectMs);
    fail(options.address ? "console " + platform::ipv4Text(*options.address) + " was not detected"
                         : std::string("no console detected"));
    return kExitNoConsole;
  }
  std::string address = recordAddressText(*chosen);
  if (!options.address && detected.size() > 1)
    tools::printLine("chosen " + address + " (the lowest address; --address picks another)");
  int prior = -1;
  int handle = driver.Connect(&*chosen, &prior) & 0xFFFF;
  if (handle == kNoHandle) {
    fail("Connect failed for " + address);
    return kExitConnectFailed;
  }
  tools::printLine("connected " + address + " handle=" + std::to_string(handle) +
                   " prior=" + std::to_string(prior));
  int result = 0;
  {
    ConsoleBinding binding(driver, handle);
    CommandContext context{driver, options, handle, address, detected};
    result = command.run(context);
  }
  tools::printLine("disconnected");
  return result;
}

// What can be refused before anything is detected: a command the library
// lacks, a port it does not have.
int checkAgainstLibrary(const DriverLibrary& driver, const Options& options,
                        const Command& command) {
  if (const char* missing = command.missingEntryPoints(driver)) {
    fail(options.command + ": " + options.library + " has no " + missing + " entry points");
    return kExitCommandFailed;
  }
  int ports = driver.GetNumPorts();
  if (options.port >= ports) {
    fail("--port " + std::to_string(options.port) + ": " + options.library + " has ports 0 to " +
         std::to_string(ports - 1));
    return kExitUsage;
  }
  return kExitOk;
}

int run(const Options& options) {
  const Command* command = findCommand(options.command);
  std::string error;
  auto driver = DriverLibrary::load(options.library, error);
  if (!driver) {
    fail("cannot load " + options.library + ": " + error);
    return kExitNoLibrary;
  }
  if (int refused = checkAgainstLibrary(*driver, options, *command); refused != kExitOk)
    return refused;
  if (!command->needsConsole) {
    CommandContext context{*driver, options, 0, "", {}};
    return command->run(context);
  }
  return runWithConsole(*driver, options, *command);
}

}  // namespace
}  // namespace pv::hostsim

int main(int argc, char** argv) {
  std::string error;
  auto options = pv::hostsim::parseOptions(argc, argv, error);
  if (!options) {
    if (!error.empty()) {
      pv::tools::printFailure("host-sim", error);
      return pv::hostsim::kExitUsage;
    }
    std::fputs(pv::hostsim::usageText().c_str(), stdout);
    return pv::hostsim::kExitOk;
  }
  if (options->version) {
    pv::tools::printLine(pv::tools::versionLine("host-sim"));
    return pv::hostsim::kExitOk;
  }
  // As a host does, before any driver is loaded: pvdorvatine leaves starting
  // Windows' socket library to its host, and opens no socket without it.
  if (!pv::platform::socketLibraryStart()) {
    pv::tools::printFailure("host-sim", "cannot start the socket library");
    return pv::hostsim::kExitNoLibrary;
  }
  int result = pv::hostsim::run(*options);
  pv::platform::socketLibraryStop();
  return result;
}
