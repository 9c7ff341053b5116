// host-sim: a stand-in host. Loads a driver library by path and calls it in
// the host's order: detect, connect, poll (the command), disconnect, unload.
#include <cstdio>

#include "platform/ipv4_text.h"
#include "platform/socket_owners.h"
#include "platform/socket_types.h"
#include "platform/stop_request.h"
#include "platform/tool_files.h"
#include "protocol/wire_format.h"
#include "pvdriver/host_api.h"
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

// The session's own lines; --json keeps standard output for its document.
void say(const Options& options, const std::string& line) {
  if (!options.json)
    tools::printLine(line);
}

void printDetected(const Options& options, const std::vector<PvDeviceDescriptor>& detected) {
  say(options, "detected " + std::to_string(detected.size()));
  for (std::size_t i = 0; i < detected.size(); ++i)
    say(options, "console " + std::to_string(i) + " " + recordAddressText(detected[i]));
}

// The driver's UDP ports that another program holds now (the detection has
// ended, so the driver holds none of them itself).
std::vector<int> heldPorts(int ports) {
  std::vector<int> held;
  for (int p = 0; p < ports; ++p) {
    if (!platform::udpPortFree(static_cast<std::uint16_t>(kFirstDmxPort + p)))
      held.push_back(p);
  }
  return held;
}

std::string heldText(const std::vector<int>& held, int ports) {
  std::string udp;
  if (static_cast<int>(held.size()) == ports) {
    udp = "UDP " + std::to_string(kFirstDmxPort) + "-" + std::to_string(kFirstDmxPort + ports - 1);
  } else {
    for (int p : held)
      udp += (udp.empty() ? "UDP " : ", ") + std::to_string(kFirstDmxPort + p);
  }
  std::string who;
  for (const auto& holder :
       platform::udpPortHolders(static_cast<std::uint16_t>(kFirstDmxPort + held.front()))) {
    who += (who.empty() ? "" : ", ") +
           (holder.program.empty() ? std::string("a program") : holder.program) + " (pid " +
           std::to_string(holder.processId) + ")";
  }
  return udp + (held.size() > 1 ? " are" : " is") + " held by " +
         (who.empty() ? std::string("another program") : who) + " (" +
         platform::udpPortListCommand() + ")";
}

// Detects until a console appears with --wait (a stop request ends the
// waiting), once without.
std::vector<PvDeviceDescriptor> detect(DriverLibrary& driver, const Options& options) {
  auto detected = detectConsoles(driver, options.detectMs);
  if (!options.wait || chooseConsole(detected, options.address))
    return detected;
  platform::StopRequestScope stopRequests;
  say(options, "waiting for " +
                   (options.address ? "console " + platform::ipv4Text(*options.address)
                                    : std::string("a console")) +
                   " on UDP " + std::to_string(kFirstDmxPort) + "-" +
                   std::to_string(kFirstDmxPort + driver.GetNumPorts() - 1) + " (Ctrl-C stops)");
  bool heldSaid = false;
  while (!chooseConsole(detected, options.address) && !platform::stopRequested()) {
    // Nothing can arrive on a held port: worth saying once while waiting.
    std::vector<int> held = heldPorts(driver.GetNumPorts());
    if (!held.empty() && !heldSaid)
      say(options, "waiting, but " + heldText(held, driver.GetNumPorts()));
    heldSaid = heldSaid || !held.empty();
    detected = detectConsoles(driver, options.detectMs);
  }
  return detected;
}

// No console to connect: why, and with which code. A command that only
// sends may still bind the console given by --address when another program
// holds the ports (such as a watch running beside).
std::optional<PvDeviceDescriptor> noConsole(DriverLibrary& driver, const Options& options,
                                            const Command& command,
                                            const std::vector<PvDeviceDescriptor>& detected,
                                            int& exitCode) {
  int ports = driver.GetNumPorts();
  std::vector<int> held = heldPorts(ports);
  if (!held.empty() && options.address && !command.needsPorts) {
    say(options, "held " + heldText(held, ports) + "; binding " +
                     platform::ipv4Text(*options.address) + " without a detection");
    return recordFor(*options.address);
  }
  if (!options.json)
    printListening(driver, detected, options.detectMs);
  if (!held.empty()) {
    fail("the driver cannot receive: " + heldText(held, ports));
    exitCode = kExitPortsHeld;
    return std::nullopt;
  }
  fail(options.address ? "console " + platform::ipv4Text(*options.address) + " was not detected"
                       : std::string("no console detected"));
  exitCode = kExitNoConsole;
  return std::nullopt;
}

// Detects, connects the chosen console, runs the command, disconnects.
int runWithConsole(DriverLibrary& driver, const Options& options, const Command& command) {
  auto detected = detect(driver, options);
  printDetected(options, detected);
  auto chosen = chooseConsole(detected, options.address);
  if (!chosen) {
    int exitCode = kExitNoConsole;
    chosen = noConsole(driver, options, command, detected, exitCode);
    if (!chosen)
      return exitCode;
  }
  std::string address = recordAddressText(*chosen);
  if (!options.address && detected.size() > 1)
    say(options, "chosen " + address + " (the lowest address; --address picks another)");
  int prior = -1;
  int handle = pvHandleIndex(driver.Connect(&*chosen, &prior));
  if (handle == kNoHandle) {
    fail("Connect failed for " + address);
    return kExitConnectFailed;
  }
  say(options, "connected " + address + " handle=" + std::to_string(handle) +
                   " prior=" + std::to_string(prior));
  int result = 0;
  {
    ConsoleBinding binding(driver, handle);
    CommandContext context{driver, options, handle, address, detected};
    result = command.run(context);
  }
  say(options, "disconnected");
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
  pv::platform::useUtf8Output();
  std::string error;
  auto options = pv::hostsim::parseOptions(pv::platform::commandLineArguments(argc, argv), error);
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
  if (pv::platform::socketLibraryStart() != 0) {
    pv::tools::printFailure("host-sim", "cannot start the socket library");
    return pv::hostsim::kExitNoLibrary;
  }
  int result = pv::hostsim::run(*options);
  pv::platform::socketLibraryStop();
  return result;
}
