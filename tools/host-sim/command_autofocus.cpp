// The auto-focus commands: one blind auto-focus run, and one selection.
#include <algorithm>
#include <optional>
#include <sstream>

#include "platform/files.h"
#include "platform/tool_files.h"
#include "pvdriver/host_api.h"
#include "tools/common/number_text.h"
#include "tools/common/output.h"
#include "tools/host-sim/commands.h"

namespace pv::hostsim {
namespace {

using tools::parseWhole;

// A levels file holds at most 65536 pairs; anything far larger is a mistake.
constexpr std::size_t kMaxLevelFileBytes = 16u << 20;

// The type text of a typed spot; an untyped one has the empty text.
constexpr char kSpotType[] = "Spot";

// "channel=level" (or "channel:level"): a channel offset 0-65535, a level 0-255.
std::optional<PvBlindAFChannelItem> parseLevel(const std::string& word) {
  // Either separator is accepted, and the first one found splits the word: in "7:200" the channel
  // is 7 and the level 200.
  std::size_t split = word.find_first_of("=:");
  if (split == std::string::npos)
    return std::nullopt;
  auto channel = parseWhole(word.substr(0, split), 0, 0xFFFF);
  auto level = parseWhole(word.substr(split + 1), 0, 255);
  if (!channel || !level)
    return std::nullopt;
  // The third field is always zero here.
  return PvBlindAFChannelItem{static_cast<std::uint16_t>(*channel),
                              static_cast<std::uint8_t>(*level), 0};
}

// The words of the arguments, with "@FILE" replaced by the file's words
// (a '#' starts a comment to the end of its line).
std::optional<std::vector<std::string>> expandWords(const std::vector<std::string>& arguments,
                                                    std::string& error) {
  std::vector<std::string> words;
  for (const auto& argument : arguments) {
    // Only the command's own arguments are expanded: a word read from a file that starts with '@'
    // is kept as a word, not opened.
    if (argument.empty() || argument[0] != '@') {
      words.push_back(argument);
      continue;
    }
    std::string path = argument.substr(1);
    std::string contents;
    if (int code = platform::readToolFile(path, contents, kMaxLevelFileBytes); code != 0) {
      error = "cannot read " + platform::absoluteToolPath(path) + ": " +
              platform::systemErrorText(code);
      return std::nullopt;
    }
    std::istringstream file(contents);
    std::string line;
    while (std::getline(file, line)) {
      // With no '#' on the line, find returns npos and substr keeps the whole line.
      std::istringstream in(line.substr(0, line.find('#')));
      std::string word;
      while (in >> word)
        words.push_back(word);
    }
  }
  return words;
}

// On success error is left untouched, so callers read an empty error as "valid".
std::optional<std::vector<PvBlindAFChannelItem>> parseLevels(
    const std::vector<std::string>& arguments, std::string& error) {
  auto words = expandWords(arguments, error);
  if (!words)
    return std::nullopt;
  std::vector<PvBlindAFChannelItem> items;
  for (const auto& word : *words) {
    auto item = parseLevel(word);
    if (!item) {
      error = "'" + word + "' is not channel=level (channel 0-65535, level 0-255)";
      return std::nullopt;
    }
    items.push_back(*item);
  }
  // An argument list of files that hold only comments ends here with no pairs and fails.
  if (items.empty())
    error = "needs at least one channel=level pair";
  return items.empty() ? std::nullopt : std::optional(items);
}

struct Selection {
  int status = 0;
  std::vector<PvBlindAFSelectionItem> items;
};

// "S", "S-E" and either with "/0" (untyped) or "/1" (typed, the default).
bool parseSpots(const std::string& word, Selection& selection) {
  // "3-5/0" gives three untyped spots 3, 4 and 5; "8" gives one typed spot 8.
  std::string spots = word;
  const char* type = kSpotType;
  if (std::size_t slash = word.find('/'); slash != std::string::npos) {
    auto setType = parseWhole(word.substr(slash + 1), 0, 1);
    if (!setType)
      return false;
    type = *setType == 0 ? "" : kSpotType;
    spots = word.substr(0, slash);
  }
  // The search for '-' starts at 1 so that a leading '-' is read as a sign: "-4" is the single
  // spot -4, and "-4-2" spans -4 to 2. The end may not be negative.
  std::size_t dash = spots.find('-', 1);
  auto first = parseWhole(spots.substr(0, dash), -0x7FFFFFFF, 0x7FFFFFFF);
  auto last = dash == std::string::npos ? first : parseWhole(spots.substr(dash + 1), 0, 0x7FFFFFFF);
  // A word may cover at most 65536 spots, since the span last - first is capped at 0xFFFF.
  if (!first || !last || *last < *first || *last - *first > 0xFFFF)
    return false;
  // The counter is long long so that it does not overflow when last is 0x7FFFFFFF.
  for (long long spot = *first; spot <= *last; ++spot)
    selection.items.push_back({type, static_cast<std::int32_t>(spot), 0, 0});
  return true;
}

std::optional<Selection> parseSelection(const std::vector<std::string>& arguments,
                                        std::string& error) {
  Selection selection;
  for (const auto& word : arguments) {
    // rfind with position 0 is a prefix test. A status word may stand anywhere among the spots,
    // and the last one given wins.
    if (word.rfind("status=", 0) == 0) {
      auto status = parseWhole(word.substr(7), -0x7FFFFFFF, 0x7FFFFFFF);
      if (!status) {
        error = "'" + word + "' needs a whole number";
        return std::nullopt;
      }
      selection.status = static_cast<int>(*status);
    } else if (!parseSpots(word, selection)) {
      error = "'" + word + "' is not a spot S or a range S-E, optionally followed by /0 or /1";
      return std::nullopt;
    }
  }
  // Every item gets the one status, applied after all words are read, so a status written after
  // the spots still reaches them.
  for (auto& item : selection.items)
    item.Status = selection.status;
  return selection;
}

// With no start channel the offsets are the channels; the driver stores 1 to
// 1024 and its datagram carries the first 512 of them.
constexpr int kFirstSentChannel = 1;
constexpr int kLastSentChannel = 512;

// Offset 0 and offsets above 512 are passed to the driver but are not counted as carried in its
// datagram.
bool reachesDatagram(const PvBlindAFChannelItem& item) {
  return item.channelOffset >= kFirstSentChannel && item.channelOffset <= kLastSentChannel;
}

}  // namespace

// Any one of the four entry points missing makes the whole command unavailable.
const char* missingAutoFocus(const DriverLibrary& driver) {
  bool all = driver.StartBlindAF && driver.SetBlindAFChannelData && driver.FinishBlindAF &&
             driver.SendBlindAFSelection;
  return all ? nullptr : "auto-focus";
}

// The parse result is thrown away; an empty string means the arguments parsed.
std::string checkBlindAFArguments(const std::vector<std::string>& arguments) {
  std::string error;
  parseLevels(arguments, error);
  return error;
}

int runBlindAF(CommandContext& context) {
  std::string error;
  auto items = parseLevels(context.options.arguments, error);
  if (!items) {  // a level file that read differently the second time (a pipe)
    tools::printFailure("host-sim", "blindaf: " + error);
    return kExitCommandFailed;
  }
  DriverLibrary& driver = context.driver;
  // The driver is called in the order Start, SetBlindAFChannelData, Finish; StartBlindAF's result
  // is not checked.
  driver.StartBlindAF(context.handle);
  driver.SetBlindAFChannelData(context.handle, context.options.port,
                               static_cast<int>(items->size()), items->data());
  int result = driver.FinishBlindAF(context.handle);
  auto carried = std::count_if(items->begin(), items->end(), reachesDatagram);
  tools::printLine("blindaf " + context.consoleAddress +
                   " port=" + std::to_string(context.options.port) +
                   " levels=" + std::to_string(items->size()) +
                   " in-datagram=" + std::to_string(carried) + " result=" + std::to_string(result));
  // Every level is in range: success with no warning. Some out of range: a warning on the error
  // output but exit OK. None in range: the command fails.
  if (carried == static_cast<long>(items->size()))
    return kExitOk;
  // FinishBlindAF answers 0 whatever it sent, so host-sim says it instead.
  std::string what = std::to_string(items->size() - static_cast<std::size_t>(carried)) +
                     " of the levels lie outside channels 1-512, which the datagram carries";
  if (carried == 0) {
    tools::printFailure("host-sim", "blindaf sent no level: " + what);
    return kExitCommandFailed;
  }
  tools::printError("host-sim: warning: " + what);
  return kExitOk;
}

std::string checkSelectionArguments(const std::vector<std::string>& arguments) {
  std::string error;
  parseSelection(arguments, error);
  return error;
}

int runSelection(CommandContext& context) {
  std::string error;
  auto selection = parseSelection(context.options.arguments, error);
  // A parse failure returns a failing exit code without printing anything.
  if (!selection)
    return kExitCommandFailed;
  // The last argument is passed as nullptr.
  context.driver.SendBlindAFSelection(context.handle, static_cast<int>(selection->items.size()),
                                      selection->items.data(), nullptr);
  tools::printLine("selection " + context.consoleAddress +
                   " items=" + std::to_string(selection->items.size()) +
                   " status=" + std::to_string(selection->status));
  return kExitOk;
}

}  // namespace pv::hostsim
