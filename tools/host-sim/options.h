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
  std::optional<double> seconds;  // watch: run time (none: until Ctrl-C); dump: wait before reading
  int detectMs = 1000;
  int channels = 0;  // levels shown; 0 = the port's channel count
  LevelFormat format = LevelFormat::Decimal;
  std::string command;
  std::vector<std::string> arguments;
};

std::optional<Options> parseOptions(int argc, char** argv, std::string& error);

std::string usageText();

}  // namespace pv::hostsim
