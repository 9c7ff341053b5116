#include "tools/host-sim/commands.h"

#include <atomic>
#include <cstddef>

namespace pv::hostsim {
namespace {

std::string noArguments(const std::vector<std::string>& arguments) {
  return arguments.empty() ? "" : "takes no arguments";
}

const char* nothingMissing(const DriverLibrary&) {
  return nullptr;
}

}  // namespace

const std::vector<Command>& commandTable() {
  static const std::vector<Command> table = {
      {"watch", "", "live monitor of every port and console, until q or Ctrl-C", true, true, true,
       nothingMissing, noArguments, runWatch},
      {"consoles", "", "every console heard: bound, ports live, rate, console link", true, true,
       true, nothingMissing, noArguments, runConsoles},
      {"stats", "", "what the receiver counted on every port of the console", true, true, true,
       nothingMissing, noArguments, runStats},
      {"dump", "", "detected consoles, ports, channel counts and one port's levels", true, true,
       true, nothingMissing, noArguments, runDump},
      {"midi", "HEXBYTES", "send a MIDI message: 'midi 90 3c 7f' or 'midi 903c7f'", true, false,
       false, nothingMissing, checkMidiArguments, runMidi},
      {"blindaf", "LEVELS", "blind auto-focus on --port: 'blindaf 1=255 4=9', '@FILE'", true, false,
       false, missingAutoFocus, checkBlindAFArguments, runBlindAF},
      {"selection", "SPOTS", "a selection: 'selection [status=N] 5-7 9/0' (/0 untyped)", true,
       false, false, missingAutoFocus, checkSelectionArguments, runSelection},
      {"patch", "FILE", "a patch download: StartPatch, SendPatch per item, FinishPatch", true,
       false, false, missingPatch, checkPatchArguments, runPatch},
      {"info", "", "GetNumPorts, GetDriverCaps, GetDevCaps, GetVersionInfo", false, false, true,
       nothingMissing, noArguments, runInfo},
      {"branding", "", "the branding strings and the bitmaps' sizes and colours", false, false,
       false, missingBranding, noArguments, runBranding},
  };
  return table;
}

const Command* findCommand(const std::string& name) {
  for (const auto& command : commandTable()) {
    if (name == command.name)
      return &command;
  }
  return nullptr;
}

PortLevels readPort(DriverLibrary& driver, int handle, int port, int channels) {
  PortLevels result;
  unsigned char* buffer = nullptr;
  result.channelCount = driver.GetPortBuffer(handle, port, &buffer);
  // Beyond the channel count lie no levels of this port, only buffer bytes.
  int shown = channels > 0 && channels < result.channelCount ? channels : result.channelCount;
  // The receiver writes this buffer while we read it, as it does under the
  // host; each level is read as one relaxed atomic byte, so a frame may mix
  // two datagrams but no read is a data race.
  result.levels.resize(shown > 0 && buffer ? static_cast<std::size_t>(shown) : 0);
  for (std::size_t i = 0; i < result.levels.size(); ++i)
    result.levels[i] = std::atomic_ref<unsigned char>(buffer[i]).load(std::memory_order_relaxed);
  return result;
}

}  // namespace pv::hostsim
