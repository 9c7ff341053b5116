/*
 * Parses host-sim's argument list into Options and builds the usage text. parseOptions reads the
 * arguments once: flags set fields, valued options consume the next argument, the first bare word
 * becomes the library, the second the command, and any later words the command's arguments. After
 * that pass it looks the command up with findCommand, lets the command check its own arguments,
 * then rejects options the chosen command does not take. usageText lists commands from
 * commandTable, so help and parsing draw on one table.
 */
#include "tools/host-sim/options.h"

#include <cstdlib>

#include "platform/ipv4_text.h"
#include "tools/common/number_text.h"
#include "tools/host-sim/commands.h"

namespace pv::hostsim {

using tools::parseInteger;
using tools::parseNumber;

namespace {

// Column where each command's summary starts in the usage list; resize pads a shorter prefix with
// spaces and cuts a longer one to this width.
constexpr std::size_t kSummaryColumn = 18;

}  // namespace

std::string usageText() {
  std::string text =
      "usage: host-sim LIB [--address A] [--port P] [--seconds S] [--detect-ms MS]\n"
      "                [--wait] [--channels N] [--format decimal|hex|percent] [--json]\n"
      "                [--all] [--log FILE] [--changes] [--record FILE]\n"
      "                COMMAND [ARGUMENTS]\n"
      "       host-sim --help | --version\n"
      "  LIB              path of the driver library\n"
      "  --address A      connect the console at A (default: the lowest address;\n"
      "                   watch: every console detected)\n"
      "  --port P         the port of watch, dump, stats and blindaf (default 0)\n"
      "  --seconds S      watch: run time, 0 = until stopped (default);\n"
      "                   dump, stats, consoles: wait before reading\n"
      "  --detect-ms MS   how long detection listens (default 1000)\n"
      "  --wait           detect until a console appears, instead of exit 3\n"
      "  --channels N     levels shown, at most the port's channel count (default: all)\n"
      "  --format F       levels as decimal (default), hex or percent\n"
      "  --json           info, consoles, dump, stats: one JSON document;\n"
      "                   watch: one JSON object per line and second\n"
      "  --all            dump: every port of every bound console\n"
      "  --log FILE       watch: also write time-stamped lines to FILE\n"
      "  --changes        watch --log: levels as the channels that changed\n"
      "  --record FILE    watch: also write every frame the driver stores to FILE,\n"
      "                   a pcapng capture (Wireshark, console-sim --replay)\n"
      "commands:\n";
  // Each command gives one line: two spaces, the name, the arguments when there are any, padding
  // to kSummaryColumn, then the summary.
  for (const auto& command : commandTable()) {
    std::string line = std::string("  ") + command.name;
    // arguments is a C string; an empty one adds nothing, so no stray space follows the name.
    if (*command.arguments)
      line += std::string(" ") + command.arguments;
    // For example "  dump" (6 characters) gains 12 spaces, so its summary starts at column 18.
    line.resize(kSummaryColumn, ' ');
    text += line + command.summary + "\n";
  }
  text +=
      "exit codes: 0 done, 1 usage, 2 library not loaded, 3 no console detected,\n"
      "            4 Connect failed, 5 the command failed, 6 the driver's UDP ports\n"
      "            are held by another program\n";
  return text;
}

// Returns nullopt both for --help or -h, with error left empty, and for bad input, with error set;
// the empty error is what marks the help case.
std::optional<Options> parseOptions(const std::vector<std::string>& arguments, std::string& error) {
  Options options;
  error.clear();
  bool haveCommand = false;
  // value() advances i itself, so a valued option and its value are consumed together and the
  // value is never read as a word.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    std::string text;
    // Takes the next argument as this option's value; false when the option is the last argument,
    // leaving out untouched.
    auto value = [&](std::string& out) {
      if (i + 1 >= arguments.size())
        return false;
      out = arguments[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      return std::nullopt;
    } else if (arg == "--version") {
      // Returns at once, so nothing after --version is checked, not even a missing library or
      // command.
      options.version = true;
      return options;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--wait") {
      options.wait = true;
    } else if (arg == "--all") {
      options.allPorts = true;
    } else if (arg == "--changes") {
      options.changes = true;
    } else if (arg == "--record") {
      // An empty string given as the file counts as missing.
      if (!value(options.recordPath) || options.recordPath.empty()) {
        error = "--record needs a file";
        return std::nullopt;
      }
    } else if (arg == "--log") {
      if (!value(options.logPath) || options.logPath.empty()) {
        error = "--log needs a file";
        return std::nullopt;
      }
    } else if (arg == "--format") {
      // A missing value leaves text empty, which matches no format below and so reports the format
      // error.
      value(text);
      if (text == "decimal") {
        options.format = LevelFormat::Decimal;
      } else if (text == "hex") {
        options.format = LevelFormat::Hex;
      } else if (text == "percent") {
        options.format = LevelFormat::Percent;
      } else {
        error = "--format needs decimal, hex or percent";
        return std::nullopt;
      }
    } else if (arg == "--address") {
      // parseIpv4 runs only when a value exists; a missing or unparsable value both give the same
      // error.
      auto address = value(text) ? platform::parseIpv4(text) : std::nullopt;
      if (!address) {
        error = "--address needs an IPv4 address";
        return std::nullopt;
      }
      options.address = address;
    } else if (arg == "--port") {
      if (!value(text) || !parseInteger(text, 0, 15, options.port)) {
        error = "--port needs a port number from 0 to 15";
        return std::nullopt;
      }
    } else if (arg == "--seconds") {
      double seconds = 0;
      // Parsed into a local and stored only on success, so seconds stays unset unless given; 0 is
      // accepted.
      if (!value(text) || !parseNumber(text, 0, 1e6, seconds)) {
        error = "--seconds needs a number of seconds";
        return std::nullopt;
      }
      options.seconds = seconds;
    } else if (arg == "--detect-ms") {
      if (!value(text) || !parseInteger(text, 0, 600000, options.detectMs)) {
        error = "--detect-ms needs a number of milliseconds";
        return std::nullopt;
      }
    } else if (arg == "--channels") {
      if (!value(text) || !parseInteger(text, 1, 1000, options.channels)) {
        error = "--channels needs a number from 1 to 1000";
        return std::nullopt;
      }
    } else if (arg.size() > 1 && arg[0] == '-' && !haveCommand) {
      error = "unknown option '" + arg + "'";
      return std::nullopt;
    } else if (options.library.empty()) {
      options.library = arg;
    } else if (!haveCommand) {
      options.command = arg;
      haveCommand = true;
    } else {
      options.arguments.push_back(arg);
    }
  }
  // Both positional words are required unless --help or --version returned earlier.
  if (options.library.empty() || !haveCommand) {
    error = "needs a library path and a command";
    return std::nullopt;
  }
  const Command* command = findCommand(options.command);
  if (!command) {
    error = "unknown command '" + options.command + "'";
    return std::nullopt;
  }
  // checkArguments returns an empty string when the arguments are fine; each later check runs only
  // while error is still empty, so only the first failure is reported.
  error = command->checkArguments(options.arguments);
  if (error.empty() && options.json && !command->json)
    error = "has no --json output";
  if (error.empty() && options.allPorts && options.command != "dump")
    error = "--all is for dump";
  if (error.empty() && (!options.logPath.empty() || options.changes) && options.command != "watch")
    error = "--log and --changes are for watch";
  if (error.empty() && !options.recordPath.empty() && options.command != "watch")
    error = "--record is for watch";
  // For example "watch --changes" without --log fails here; "dump --changes" was already stopped
  // by the check above.
  if (error.empty() && options.changes && options.logPath.empty())
    error = "--changes needs --log FILE";
  if (!error.empty()) {
    // Only these late errors get the command as prefix, e.g. "watch: --changes needs --log FILE".
    error = options.command + ": " + error;
    return std::nullopt;
  }
  return options;
}

}  // namespace pv::hostsim
