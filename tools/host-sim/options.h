#pragma once
// host-sim's command line: host-sim LIB [options] COMMAND [arguments].
#include <optional>
#include <string>
#include <vector>

#include "platform/socket_types.h"

namespace pv::hostsim {

// How watch shows a level.
enum class LevelFormat { Decimal, Hex, Percent };

struct Options {
  bool version = false;  // --version: print it and stop
  std::string library;
  std::optional<platform::Ipv4> address;  // the console to connect; default the first detected
  int port = 0;
  std::optional<double> seconds;  // watch: run time (none or 0: until stopped); dump,
                                  // stats, consoles: wait before reading
  int detectMs = 1000;
  bool wait = false;  // --wait: detect until a console appears
  int channels = 0;   // levels shown; 0 = the port's channel count (plain watch: 16)
  LevelFormat format = LevelFormat::Decimal;
  bool json = false;       // --json: one JSON document (watch: JSON Lines)
  bool allPorts = false;   // dump --all: every port of every bound console
  std::string logPath;     // watch --log FILE
  bool changes = false;    // watch --changes: the log's levels as changed channels only
  std::string recordPath;  // watch --record FILE: the stored frames as a pcapng file
  std::string command;
  std::vector<std::string> arguments;
};

std::optional<Options> parseOptions(const std::vector<std::string>& arguments, std::string& error);

std::string usageText();

}  // namespace pv::hostsim
