#include "tools/common/hex_text.h"
#include "tools/common/output.h"
#include "tools/host-sim/commands.h"

namespace pv::hostsim {

std::string checkMidiArguments(const std::vector<std::string>& arguments) {
  if (arguments.empty())
    return "needs the message as hex bytes, e.g. 'midi 90 3c 7f'";
  if (!tools::parseHexWords(arguments))
    return "the message must be whole hex bytes";
  return "";
}

int runMidi(CommandContext& context) {
  auto message =
      tools::parseHexWords(context.options.arguments).value_or(std::vector<std::uint8_t>{});
  int result =
      context.driver.SendMIDI(context.handle, 0, static_cast<int>(message.size()), message.data());
  tools::printLine("SendMIDI " + context.consoleAddress + " length=" +
                   std::to_string(message.size()) + " result=" + std::to_string(result));
  return result < 0 ? kExitCommandFailed : kExitOk;
}

}  // namespace pv::hostsim
