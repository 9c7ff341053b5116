#pragma once
// console-sim's command line.
#include <optional>
#include <string>
#include <vector>

#include "platform/socket_types.h"
#include "tools/console-sim/dmx_sender.h"

namespace pv::consolesim {

struct Options {
  std::vector<platform::Ipv4> consoles;  // the addresses the consoles play from
  platform::Ipv4 host = platform::ipv4FromOctets(127, 0, 0, 1);
  int ports = 16;
  int channels = 512;
  double fps = 44.0;
  bool encoded = false;
  Pattern pattern = Pattern::Wave;
  std::vector<LevelHold> holds;  // --level, in the order given (a later one wins)
  double seconds = 0.0;          // 0: until a stop request (Ctrl-C)
  bool quietDmx = false;
  bool windows = true;   // play the console software's two windows
  bool link = true;      // play the console software on TCP 1100
  bool network = false;  // --network: addresses beyond loopback allowed
  bool version = false;  // --version: print it and stop
  std::string replay;    // --replay FILE: the DMX datagrams of a capture instead
  double speed = 1.0;    // --speed: of the replay, 2 = twice as fast
  bool loop = false;     // --loop: the replay again and again
};

// Whether a console could send from the address: not 0.0.0.0, not the
// broadcast address, not a multicast group.
bool isUnicast(platform::Ipv4 address);

// Parses argv; on failure `error` says why (empty for --help). Opens nothing.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);

extern const char kUsage[];

}  // namespace pv::consolesim
