#pragma once
// host-sim's command line: host-sim LIB [options] COMMAND [arguments].
#include <optional>
#include <string>
#include <vector>

#include "platform/socket_types.h"

namespace pv::hostsim {

struct Options {
  std::string library;
  std::optional<platform::Ipv4> address;  // the console to connect; default the first detected
  int port = 0;
  std::optional<double> seconds;  // watch: run time; dump: wait before reading
  int detectMs = 1000;
  int channels = 0;  // levels shown; 0 = the port's channel count
  std::string command;
  std::vector<std::string> arguments;
};

std::optional<Options> parseOptions(int argc, char** argv, std::string& error);

std::string usageText();

}  // namespace pv::hostsim
