// The patch command: reads a patch file and downloads it with StartPatch,
// one SendPatch per item and FinishPatch (see docs/patch.md for the format).
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/files.h"
#include "pvdriver/host_api.h"
#include "tools/common/number_text.h"
#include "tools/common/output.h"
#include "tools/host-sim/commands.h"

namespace pv::hostsim {
namespace {

struct PatchItem {
  std::string type;
  std::int32_t spot = 0;
  std::vector<PvPatchPart> parts;
};

// Every number of a patch file is a 32-bit whole number.
std::optional<std::int32_t> parseInt32(const std::string& text) {
  auto value = tools::parseWhole(text, INT32_MIN, INT32_MAX);
  if (!value)
    return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

// "control:port:dmx:count".
std::optional<PvPatchPart> parsePart(const std::string& word) {
  std::int32_t fields[4];
  std::size_t start = 0;
  for (int f = 0; f < 4; ++f) {
    std::size_t colon = f < 3 ? word.find(':', start) : word.size();
    if (colon == std::string::npos)
      return std::nullopt;
    auto value = parseInt32(word.substr(start, colon - start));
    if (!value)
      return std::nullopt;
    fields[f] = *value;
    start = colon + 1;
  }
  return PvPatchPart{fields[0], fields[1], fields[2], fields[3]};
}

// One line: "TYPE" SPOT PART...; the type may hold spaces, not quotes.
std::optional<PatchItem> parseLine(const std::string& line, std::string& error) {
  std::size_t open = line.find_first_not_of(" \t");
  std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
  if (open == std::string::npos || line[open] != '"' || close == std::string::npos) {
    error = "expected the device type in double quotes";
    return std::nullopt;
  }
  PatchItem item;
  item.type = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  std::string word;
  if (!(rest >> word) || !parseInt32(word)) {
    error = "expected the spot number after the type";
    return std::nullopt;
  }
  item.spot = *parseInt32(word);
  while (rest >> word) {
    auto part = parsePart(word);
    if (!part) {
      error = "'" + word + "' is not control:port:dmx:count";
      return std::nullopt;
    }
    item.parts.push_back(*part);
  }
  return item;
}

// The text before a '#' that stands outside the quoted type.
std::string withoutComment(const std::string& line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"')
      quoted = !quoted;
    else if (line[i] == '#' && !quoted)
      return line.substr(0, i);
  }
  return line;
}

// A folder opens as a stream that reads nothing, and a download of nothing
// rewrites the console's tables empty: only a regular file will do.
bool isReadableFile(const std::string& path, std::string& error) {
  platform::EntryKind kind = platform::entryKind(path);
  if (kind == platform::EntryKind::link)  // what it leads to is what counts
    kind = platform::isFolder(path) ? platform::EntryKind::folder : platform::EntryKind::file;
  if (kind == platform::EntryKind::missing) {
    error = "cannot read " + path + ": " + tools::systemReason();
    return false;
  }
  if (kind != platform::EntryKind::file) {
    error = path + " is not a patch file but a " +
            (kind == platform::EntryKind::folder ? "folder" : "special file");
    return false;
  }
  return true;
}

std::optional<std::vector<PatchItem>> readPatchFile(const std::string& path, std::string& error) {
  if (!isReadableFile(path, error))
    return std::nullopt;
  std::ifstream file(path);
  if (!file) {
    error = "cannot read " + path + ": " + tools::systemReason();
    return std::nullopt;
  }
  std::vector<PatchItem> items;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    std::string text = withoutComment(line);
    if (text.find_first_not_of(" \t\r") == std::string::npos)
      continue;
    auto item = parseLine(text, error);
    if (!item) {
      error = path + ":" + std::to_string(number) + ": " + error;
      return std::nullopt;
    }
    items.push_back(std::move(*item));
  }
  if (file.bad()) {
    error = "cannot read " + path + ": " + tools::systemReason();
    return std::nullopt;
  }
  // An empty download clears the console's patch; ClearPatch is for that.
  if (items.empty()) {
    error = path + " holds no patch entries";
    return std::nullopt;
  }
  return items;
}

}  // namespace

const char* missingPatch(const DriverLibrary& driver) {
  return driver.StartPatch && driver.SendPatch && driver.FinishPatch ? nullptr : "patch";
}

std::string checkPatchArguments(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1)
    return "needs one patch file";
  std::string error;
  readPatchFile(arguments[0], error);
  return error;
}

int runPatch(CommandContext& context) {
  std::string error;
  // Read again: the file may have changed since the command line was checked.
  auto items = readPatchFile(context.options.arguments.at(0), error);
  if (!items) {
    tools::printFailure("host-sim", "patch: " + error);
    return kExitCommandFailed;
  }
  DriverLibrary& driver = context.driver;
  driver.StartPatch(context.handle);
  for (const PatchItem& item : *items) {
    driver.SendPatch(item.type.c_str(), item.spot, static_cast<int>(item.parts.size()),
                     item.parts.data());
  }
  driver.FinishPatch(context.handle);
  tools::printLine("patch " + context.consoleAddress + " entries=" + std::to_string(items->size()));
  return kExitOk;
}

}  // namespace pv::hostsim
