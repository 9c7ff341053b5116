/*
 * Sends one MIDI message, given as hex bytes, through the driver's SendMIDI. A positive result
 * counts as success; otherwise the failure is explained from the result and the message's own
 * bytes.
 */
#include "protocol/wire_format.h"
#include "tools/common/hex_text.h"
#include "tools/common/output.h"
#include "tools/host-sim/commands.h"

namespace pv::hostsim {
namespace {

// Why the driver sent nothing (SendMIDI's result 0 or -1), by the wire's rules.
std::string whatWentWrong(const std::vector<std::uint8_t>& message, int result) {
  constexpr std::size_t kMarker = kMidiHoldBackOffset;
  constexpr std::size_t kMaxBytes = kMaxMidiMessage;
  // A result of 0 is blamed on holding back only when the message is long enough to have a byte at
  // the marker offset and that byte is the marker.
  if (result == 0 && message.size() > kMarker && message[kMarker] == kMidiHoldBackMarker)
    return "the driver held the message back (its seventh byte is '0', 30): nothing was sent";
  if (result == 0)
    return "the driver sent nothing (result 0)";
  // A result of -1 is put down to length only when the message is longer than the wire allows; any
  // other -1 gets the general text.
  if (message.size() > kMaxBytes)
    return "the driver refused a message of " + std::to_string(message.size()) +
           " bytes (at most " + std::to_string(kMaxBytes) + ")";
  return "the driver could not send the message (result -1)";
}

}  // namespace

std::string checkMidiArguments(const std::vector<std::string>& arguments) {
  if (arguments.empty())
    return "needs the message as hex bytes, e.g. 'midi 90 3c 7f'";
  if (!tools::parseHexWords(arguments))
    return "the message must be whole hex bytes";
  return "";
}

int runMidi(CommandContext& context) {
  // The arguments were already accepted by checkMidiArguments, so an empty message is used only as
  // a fallback.
  auto message =
      tools::parseHexWords(context.options.arguments).value_or(std::vector<std::uint8_t>{});
  int result =
      context.driver.SendMIDI(context.handle, 0, static_cast<int>(message.size()), message.data());
  tools::printLine("SendMIDI " + context.consoleAddress + " length=" +
                   std::to_string(message.size()) + " result=" + std::to_string(result));
  // Zero and negative results both fail the command with an explanation.
  if (result > 0)
    return kExitOk;
  tools::printFailure("host-sim", "midi: " + whatWentWrong(message, result));
  return kExitCommandFailed;
}

}  // namespace pv::hostsim
