#pragma once
// host-sim's commands, kept in one table: a command either talks to the
// library alone, or runs with a console that host-sim detected and connected.
#include <optional>
#include <string>
#include <vector>

#include "pvdriver/host_api.h"
#include "tools/host-sim/driver_library.h"
#include "tools/host-sim/options.h"

namespace pv::hostsim {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitNoLibrary = 2;
inline constexpr int kExitNoConsole = 3;
inline constexpr int kExitConnectFailed = 4;
inline constexpr int kExitCommandFailed = 5;
inline constexpr int kExitPortsHeld = 6;  // another program holds the driver's UDP ports

struct CommandContext {
  DriverLibrary& driver;
  const Options& options;
  int handle = 0;                            // valid for commands that need a console
  std::string consoleAddress;                // its dotted address
  std::vector<PvDeviceDescriptor> detected;  // every console detected, by address
};

struct Command {
  const char* name;
  const char* arguments;  // for the usage text
  const char* summary;
  bool needsConsole;
  // Reads levels or counts, so it needs the driver's UDP ports; one that only
  // sends (midi, blindaf, selection, patch) can bind a console given by
  // --address without a detection when another program holds the ports.
  bool needsPorts;
  bool json;  // has --json output
  // The entry points the command needs beyond the common ones, named for the
  // error ("patch"), or null when the library has them.
  const char* (*missingEntryPoints)(const DriverLibrary& driver);
  // Checks the command's own arguments before anything is loaded; empty = fine.
  std::string (*checkArguments)(const std::vector<std::string>& arguments);
  int (*run)(CommandContext& context);
};

const std::vector<Command>& commandTable();
const Command* findCommand(const std::string& name);

// The commands, one source file each.
int runInfo(CommandContext& context);
int runBranding(CommandContext& context);
int runDump(CommandContext& context);
int runWatch(CommandContext& context);
int runStats(CommandContext& context);
int runConsoles(CommandContext& context);
const char* missingAutoFocus(const DriverLibrary& driver);
const char* missingPatch(const DriverLibrary& driver);
const char* missingBranding(const DriverLibrary& driver);
int runMidi(CommandContext& context);
std::string checkMidiArguments(const std::vector<std::string>& arguments);
int runBlindAF(CommandContext& context);
std::string checkBlindAFArguments(const std::vector<std::string>& arguments);
int runSelection(CommandContext& context);
std::string checkSelectionArguments(const std::vector<std::string>& arguments);
int runPatch(CommandContext& context);
std::string checkPatchArguments(const std::vector<std::string>& arguments);

// Levels of one port as the host reads them: the channel count from
// GetPortBuffer, the levels through the buffer it hands out (up to
// `channels` of them when that is above 0, else the channel count; never
// beyond the channel count).
struct PortLevels {
  int channelCount = 0;
  std::vector<unsigned char> levels;
};
PortLevels readPort(DriverLibrary& driver, int handle, int port, int channels);

}  // namespace pv::hostsim
