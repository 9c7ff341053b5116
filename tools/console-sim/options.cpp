/*
 * Turns console-sim's command line into an Options value without opening anything. parseOptions
 * walks argv once, filling Options and keeping the address words as typed, then checks the rules
 * that span several flags: shaping flags against --replay, --speed and --loop without it,
 * addresses against --network, --level against --ports and --channels, and --consoles against
 * --address. Without --address or --replay it fills in consecutive loopback addresses from
 * 127.0.0.2. kUsage is the text main prints for --help.
 */
#include "tools/console-sim/options.h"

#include <cstdlib>

#include "platform/ipv4_text.h"
#include "tools/common/number_text.h"

namespace pv::consolesim {

// The ranges it names are the ones parseOptions enforces below, so a changed limit needs both
// places changed.
const char kUsage[] =
    "usage: console-sim [--consoles N | --address A[,A...]] [--host A] [--ports N]\n"
    "                   [--channels N] [--fps F] [--encoded] [--seconds S]\n"
    "                   [--quiet-dmx] [--pattern wave|still|chase] [--level P:C=V]\n"
    "                   [--no-windows] [--no-link] [--network]\n"
    "       console-sim --replay FILE [--speed X] [--loop] [--host A] [--seconds S]\n"
    "                   [--quiet-dmx] [--no-windows] [--no-link] [--network]\n"
    "       console-sim --help | --version\n"
    "  --consoles N   play N consoles from 127.0.0.2, 127.0.0.3, ... (default 1)\n"
    "  --address L    play consoles from these addresses (comma-separated), loopback\n"
    "                 ones (127.x.y.z) unless --network\n"
    "  --host A       the driver's address, loopback unless --network (default\n"
    "                 127.0.0.1)\n"
    "  --ports N      DMX ports sent per console, 1-16 (default 16)\n"
    "  --channels N   levels per port, 1-1000 (default 512)\n"
    "  --fps F        frames per second (default 44)\n"
    "  --encoded      send escape-encoded levels\n"
    "  --pattern P    wave (default), still (all 0) or chase (one channel at full,\n"
    "                 4 steps a second)\n"
    "  --level P:C=V  hold channel C (from 1; a range C-C) of port P at level V\n"
    "                 over the pattern, e.g. 0:1-24=255; repeatable\n"
    "  --seconds S    run time in seconds, 0 = until interrupted (default 0)\n"
    "  --quiet-dmx    no per-second dmx status lines\n"
    "  --no-windows   do not play the console software's windows (RTInterface,\n"
    "                 Dorvatine_Browser)\n"
    "  --no-link      do not play the console software on TCP 1100, so the driver\n"
    "                 takes its local route (window messages, local patch tables)\n"
    "  --network      allow any unicast address for --address and --host, to play\n"
    "                 consoles on a real network; prints where each console sends\n"
    "                 and listens\n"
    "  --replay FILE  play the DMX datagrams of a capture (pcap or pcapng) with\n"
    "                 their timing, each console from 127.0.0.2, .3, ... in address\n"
    "                 order (with --network from its own address); then stop\n"
    "  --speed X      replay X times as fast, 0.01-100 (default 1)\n"
    "  --loop         replay again and again\n";

namespace {

using tools::parseInteger;
using tools::parseNumber;

// Caps both --consoles and the length of an --address list; the error messages spell out 20, so
// they must follow it.
constexpr int kMaxConsoles = 20;

// Whether the address lies in 127.0.0.0/8: without --network console-sim
// never sends elsewhere.
bool isLoopback(platform::Ipv4 address) {
  // Takes the first octet from the low byte, as isUnicast does.
  return (address & 0xFF) == 127;
}

// "0:1-24=255" or "3:7=128": port 0-15, channels from 1 to 1000, level 0-255.
std::optional<LevelHold> parseHold(const std::string& text) {
  // Example "0:1-24=255": colon 1, equals 6, channels "1-24", dash 1, so port 0, first 1, last 24,
  // level 255.
  std::size_t colon = text.find(':');
  std::size_t equals = text.find('=');
  // Refusing '=' before ':' keeps the channels substring length from going negative.
  if (colon == std::string::npos || equals == std::string::npos || equals < colon)
    return std::nullopt;
  std::string channels = text.substr(colon + 1, equals - colon - 1);
  std::size_t dash = channels.find('-');
  auto port = tools::parseWhole(text.substr(0, colon), 0, 15);
  // Without a dash, substr(0, npos) takes the whole channels text and the hold covers that one
  // channel.
  auto first = tools::parseWhole(channels.substr(0, dash), 1, 1000);
  auto last =
      dash == std::string::npos ? first : tools::parseWhole(channels.substr(dash + 1), 1, 1000);
  auto value = tools::parseWhole(text.substr(equals + 1), 0, 255);
  // A reversed range such as 5-2 is refused rather than swapped.
  if (!port || !first || !last || !value || *last < *first)
    return std::nullopt;
  return LevelHold{static_cast<int>(*port), static_cast<int>(*first), static_cast<int>(*last),
                   static_cast<std::uint8_t>(*value)};
}

// Why the address may not be used, or nothing.
std::string addressRefusal(platform::Ipv4 address, bool network, const std::string& text,
                           const std::string& who) {
  // Unicast is tested first, so a multicast address gets that message whether or not --network is
  // given.
  if (!isUnicast(address))
    return "not a unicast address: '" + text + "'";
  if (!network && !isLoopback(address))
    return "not a loopback address: '" + text + "' (" + who + " on a real network needs --network)";
  // Empty means the address may be used; callers test error.empty().
  return "";
}

bool parseAddressList(const std::string& text, std::vector<platform::Ipv4>& out,
                      std::vector<std::string>& words, std::string& error) {
  std::size_t start = 0;
  // Using <= lets a trailing comma yield one more, empty word, which goes through parseIpv4 like
  // any other.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string word =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    auto address = platform::parseIpv4(word);
    if (!address) {
      error = "not an address: '" + word + "'";
      return false;
    }
    out.push_back(*address);
    // Kept index for index with out, so later refusals can quote the address as typed.
    words.push_back(word);
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  return true;
}

}  // namespace

// No console plays from, and no driver listens at, the unspecified address,
// the broadcast address or a multicast group (224.0.0.0/4).
bool isUnicast(platform::Ipv4 address) {
  unsigned first = address & 0xFF;
  return address != 0 && address != 0xFFFFFFFFu && (first < 224 || first > 239);
}

std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
  Options options;
  // Zero means --consoles was not given; the defaults after the loop then make one console.
  int consoleCount = 0;
  std::vector<std::string> addressWords;  // as given, for the messages
  std::string hostWord;
  std::string patternOption;  // the last option that shapes played levels, for --replay
  // Kept apart from options.speed, whose default 1 cannot show whether --speed was typed.
  bool speedGiven = false;
  error.clear();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as the flag's value and moves i past it; false when the flag is
    // last.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc)
        return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    // Only records the flag, which the chain below still handles; with --replay the last one
    // recorded is named in the refusal after the loop.
    for (const char* shaping : {"--consoles", "--address", "--ports", "--channels", "--fps",
                                "--encoded", "--pattern", "--level"}) {
      if (arg == shaping)
        patternOption = arg;
    }
    if (arg == "--help" || arg == "-h") {
      // Returns with error still empty, which main reads as a request to print kUsage.
      return std::nullopt;
    } else if (arg == "--version") {
      options.version = true;
      // Returns at once, so later arguments, even unknown ones, are never checked.
      return options;
    } else if (arg == "--encoded") {
      options.encoded = true;
    } else if (arg == "--quiet-dmx") {
      options.quietDmx = true;
    } else if (arg == "--no-windows") {
      options.windows = false;
    } else if (arg == "--no-link") {
      options.link = false;
    } else if (arg == "--network") {
      options.network = true;
    } else if (arg == "--loop") {
      options.loop = true;
    } else if (arg == "--replay") {
      // An empty file name is refused here, since an empty options.replay means no replay
      // everywhere else.
      if (!value(options.replay) || options.replay.empty()) {
        error = "--replay needs a capture file (pcap or pcapng)";
        return std::nullopt;
      }
    } else if (arg == "--speed") {
      if (!value(text) || !parseNumber(text, 0.01, 100, options.speed)) {
        error = "--speed needs a number from 0.01 to 100";
        return std::nullopt;
      }
      speedGiven = true;
    } else if (arg == "--pattern") {
      // A missing value leaves text empty, which matches no pattern and ends in the error.
      value(text);
      if (text == "wave") {
        options.pattern = Pattern::Wave;
      } else if (text == "still") {
        options.pattern = Pattern::Still;
      } else if (text == "chase") {
        options.pattern = Pattern::Chase;
      } else {
        error = "--pattern needs wave, still or chase";
        return std::nullopt;
      }
    } else if (arg == "--level") {
      // Holds pile up in order; their port and channel limits are checked after the loop, against
      // the final --ports and --channels.
      auto hold = value(text) ? parseHold(text) : std::nullopt;
      if (!hold) {
        error =
            "--level needs PORT:CHANNEL=LEVEL or PORT:FIRST-LAST=LEVEL (port 0-15, "
            "channels from 1, level 0-255), e.g. 0:1-24=255";
        return std::nullopt;
      }
      options.holds.push_back(*hold);
    } else if (arg == "--consoles") {
      if (!value(text) || !parseInteger(text, 1, kMaxConsoles, consoleCount)) {
        error = "--consoles needs a number from 1 to 20";
        return std::nullopt;
      }
    } else if (arg == "--address") {
      // parseAddressList may set its own message; the generic one covers only a missing value. A
      // second --address appends to the first list.
      if (!value(text) || !parseAddressList(text, options.consoles, addressWords, error)) {
        if (error.empty())
          error = "--address needs a list of addresses";
        return std::nullopt;
      }
    } else if (arg == "--host") {
      auto address = value(text) ? platform::parseIpv4(text) : std::nullopt;
      if (!address) {
        error = "--host needs an address";
        return std::nullopt;
      }
      options.host = *address;
      // Remembered only when --host is given, so the default host is never checked against
      // --network.
      hostWord = text;
    } else if (arg == "--ports") {
      if (!value(text) || !parseInteger(text, 1, 16, options.ports)) {
        error = "--ports needs a number from 1 to 16";
        return std::nullopt;
      }
    } else if (arg == "--channels") {
      if (!value(text) || !parseInteger(text, 1, 1000, options.channels)) {
        error = "--channels needs a number from 1 to 1000";
        return std::nullopt;
      }
    } else if (arg == "--fps") {
      if (!value(text) || !parseNumber(text, 0.1, 1000, options.fps)) {
        error = "--fps needs a number from 0.1 to 1000";
        return std::nullopt;
      }
    } else if (arg == "--seconds") {
      // Zero is allowed and means run until interrupted.
      if (!value(text) || !parseNumber(text, 0, 1e9, options.seconds)) {
        error = "--seconds needs a number of seconds (0 = until interrupted)";
        return std::nullopt;
      }
    } else {
      error = "unknown argument '" + arg + "'";
      return std::nullopt;
    }
  }
  // Example: "--replay cap.pcap --fps 30" fails with "--fps does not go with --replay ...".
  if (!options.replay.empty() && !patternOption.empty()) {
    error = patternOption + " does not go with --replay, which plays the capture's consoles";
    return std::nullopt;
  }
  if (options.replay.empty() && (speedGiven || options.loop)) {
    // When both are given, --speed is the one named.
    error = std::string(speedGiven ? "--speed" : "--loop") + " needs --replay FILE";
    return std::nullopt;
  }
  // Checked once every flag is known: --network may come last.
  for (std::size_t i = 0; i < options.consoles.size(); ++i) {
    // addressWords lines up with options.consoles here, since only --address has filled either so
    // far.
    error = addressRefusal(options.consoles[i], options.network, addressWords[i], "a console");
    if (!error.empty())
      return std::nullopt;
  }
  if (!hostWord.empty()) {
    error = addressRefusal(options.host, options.network, hostWord, "a driver");
    if (!error.empty()) {
      error = "--host: " + error;
      return std::nullopt;
    }
  }
  for (const LevelHold& hold : options.holds) {
    // Example: --ports 4 with --level 5:1=10 fails, as only ports 0-3 are sent; last bounds the
    // whole channel range.
    if (hold.port >= options.ports || hold.last > options.channels) {
      error = "--level " + std::to_string(hold.port) + ":" + std::to_string(hold.last) +
              ": the consoles send ports 0-" + std::to_string(options.ports - 1) +
              " and channels 1-" + std::to_string(options.channels) + " (--ports, --channels)";
      return std::nullopt;
    }
  }
  if (consoleCount > 0 && !options.consoles.empty()) {
    error = "use either --consoles or --address";
    return std::nullopt;
  }
  // A replay takes its console addresses from the capture, so none are made up for it.
  if (options.consoles.empty() && options.replay.empty()) {
    if (consoleCount == 0)
      consoleCount = 1;
    for (int c = 0; c < consoleCount; ++c) {
      options.consoles.push_back(platform::ipv4FromOctets(127, 0, 0, 2 + c));
    }
  }
  // Only an --address list can exceed 20 here, since --consoles is capped when parsed.
  if (options.consoles.size() > kMaxConsoles) {
    error = "at most 20 consoles";
    return std::nullopt;
  }
  return options;
}

}  // namespace pv::consolesim
