/*
 * Reads DMX levels back from the driver after a wait, as plain lines for scripts or as one JSON
 * object. runDump reports the port count, each port's channel count and one port's levels for the
 * chosen console. With allPorts it hands over to dumpAll, which adds the other detected consoles
 * to a roster and dumps every port of each bound one, naming on the error output any consoles the
 * roster left out.
 */
#include <chrono>
#include <thread>

#include "tools/common/output.h"
#include "tools/host-sim/commands.h"
#include "tools/host-sim/console_roster.h"

namespace pv::hostsim {
namespace {

// Used when --seconds is not given.
constexpr double kDefaultWaitSeconds = 0.5;
constexpr int kLevelsPerLine = 16;

// The levels go out 16 to a line: 40 levels print as lines of 16, 16 and 8, and no levels print
// nothing.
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

void wait(const Options& options) {
  std::this_thread::sleep_for(
      std::chrono::duration<double>(options.seconds.value_or(kDefaultWaitSeconds)));
}

nlohmann::json detectedJson(const std::vector<PvDeviceDescriptor>& detected) {
  nlohmann::json addresses = nlohmann::json::array();
  for (const auto& record : detected)
    addresses.push_back(recordAddressText(record));
  return addresses;
}

// `dump --all`: every port of every detected console, each bound for it
// (the chosen one is bound already), levels as the host reads them.
int dumpAll(CommandContext& context) {
  const Options& options = context.options;
  ConsoleRoster roster(context.driver, true, std::nullopt, options.detectMs, false);
  // The chosen console goes in with its existing handle, next to the other detected consoles.
  roster.add(context.detected, context.consoleAddress, context.handle, Clock::now());
  // A single wait covers all the consoles that were just added.
  wait(options);
  nlohmann::json consoles = nlohmann::json::array();
  for (const RosterConsole& console : roster.consoles()) {
    // Consoles the roster did not bind are skipped here and are reported below through leftOut.
    if (!console.bound())
      continue;
    if (!options.json)
      tools::printLine("console " + console.address + " handle=" + std::to_string(console.handle));
    nlohmann::json ports = nlohmann::json::array();
    // Each console gets the same set of port numbers, from 0 up to the driver's GetNumPorts.
    for (int port = 0; port < context.driver.GetNumPorts(); ++port) {
      PortLevels levels = readPort(context.driver, console.handle, port, options.channels);
      ports.push_back(
          {{"port", port}, {"channelCount", levels.channelCount}, {"levels", levels.levels}});
      // In JSON mode each port is only gathered; the single JSON line is printed after all
      // consoles.
      if (options.json)
        continue;
      tools::printLine("levels port=" + std::to_string(port) +
                       " channels=" + std::to_string(levels.channelCount) +
                       " shown=" + std::to_string(levels.levels.size()));
      printLevels(levels.levels);
    }
    consoles.push_back(
        {{"address", console.address}, {"handle", console.handle}, {"ports", ports}});
  }
  if (options.json) {
    tools::printLine(nlohmann::json{
        {"detected", detectedJson(context.detected)},
        {"consoles",
         consoles}}.dump());
  }
  auto leftOut = roster.leftOut();
  if (!leftOut.empty()) {
    std::string names;
    for (const auto& name : leftOut)
      names += " " + name;
    // Left-out consoles are only reported: the exit code stays kExitOk.
    tools::printError("host-sim: dump --all: left out" + names +
                      " (the driver binds at most 20 consoles)");
  }
  return kExitOk;
}

}  // namespace

// Plain output for scripts: after a short wait (levels need a frame or two to
// arrive after Connect), the port and channel counts, then one port's levels.
int runDump(CommandContext& context) {
  if (context.options.allPorts)
    return dumpAll(context);
  DriverLibrary& driver = context.driver;
  const Options& options = context.options;
  wait(options);
  int ports = driver.GetNumPorts();
  nlohmann::json channels = nlohmann::json::array();
  for (int port = 0; port < ports; ++port)
    channels.push_back(driver.GetNumChannels(context.handle, port));
  // readPort comes before the check because the port's channel count is known only once it has
  // been read.
  PortLevels port = readPort(driver, context.handle, options.port, options.channels);
  // Asking for more channels than the port has is treated as a usage error; nothing else is
  // printed.
  if (options.channels > port.channelCount) {
    tools::printFailure("host-sim", "--channels " + std::to_string(options.channels) + ": port " +
                                        std::to_string(options.port) + " has " +
                                        std::to_string(port.channelCount) + " channels");
    return kExitUsage;
  }
  if (options.json) {
    tools::printLine(nlohmann::json{
        {"detected", detectedJson(context.detected)},
        {"console", context.consoleAddress},
        {"handle", context.handle},
        {"ports", ports},
        {"channelCounts", channels},
        {"levels",
         {{"port", options.port}, {"channelCount", port.channelCount}, {"values", port.levels}}}}
                         .dump());
    return kExitOk;
  }
  tools::printLine("ports " + std::to_string(ports));
  for (int p = 0; p < ports; ++p)
    tools::printLine("channels port=" + std::to_string(p) +
                     " count=" + channels[static_cast<std::size_t>(p)].dump());
  tools::printLine("levels port=" + std::to_string(options.port) +
                   " channels=" + std::to_string(port.channelCount) +
                   " shown=" + std::to_string(port.levels.size()));
  printLevels(port.levels);
  return kExitOk;
}

}  // namespace pv::hostsim
