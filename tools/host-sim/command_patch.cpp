// The patch command: reads a patch file and downloads it with StartPatch,
// one SendPatch per item and FinishPatch (see docs/patch.md for the format).
#include <cstdint>
#include <optional>
#include <sstream>

#include <filesystem>

#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/ipv4_text.h"
#include "platform/message_box_watch.h"
#include "platform/registry.h"
#include "platform/socket_owners.h"
#include "platform/tool_files.h"
#include "protocol/wire_format.h"
#include "pvdriver/host_api.h"
#include "tools/common/number_text.h"
#include "tools/common/output.h"
#include "tools/host-sim/commands.h"
#include "tools/host-sim/console_roster.h"

namespace pv::hostsim {
namespace {

// A patch file is read whole; a host's patch has some thousand items.
constexpr std::size_t kMaxPatchFileBytes = 64u << 20;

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
std::optional<std::string> readFileText(const std::string& path, std::string& error) {
  platform::PathKind kind = platform::pathKind(path);
  if (kind == platform::PathKind::missing) {
    error = "cannot read " + platform::absoluteToolPath(path) + ": " + tools::systemReason();
    return std::nullopt;
  }
  if (kind != platform::PathKind::file) {
    error = path + " is not a patch file but a " +
            (kind == platform::PathKind::folder ? "folder" : "special file");
    return std::nullopt;
  }
  std::string contents;
  if (int code = platform::readToolFile(path, contents, kMaxPatchFileBytes); code != 0) {
    error =
        "cannot read " + platform::absoluteToolPath(path) + ": " + platform::systemErrorText(code);
    return std::nullopt;
  }
  return contents;
}

std::optional<std::vector<PatchItem>> readPatchFile(const std::string& path, std::string& error) {
  auto contents = readFileText(path, error);
  if (!contents)
    return std::nullopt;
  std::istringstream file(*contents);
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
  // An empty download clears the console's patch; ClearPatch is for that.
  if (items.empty()) {
    error = path + " holds no patch entries";
    return std::nullopt;
  }
  return items;
}

// A message box's text on one line.
std::string oneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
    text.replace(at, 1, " ");
  return text;
}

// The seven console tables a local download rewrites in the work folder.
constexpr const char* kConsoleTables[] = {"Device.csv",    "Fixture.csv", "FixtureAddress.csv",
                                          "Parameter.csv", "Step.csv",    "WheelAssignment.csv",
                                          "SetList.csv"};

std::string workFolderSetting() {
  std::string folder;
  platform::RegistryKey* key = nullptr;
  if (platform::registryOpenKey(platform::RegistryRoot::LocalMachine,
                                "SOFTWARE\\Dorvatine\\Dorvatine Halcyn\\Directories", key) == 0 &&
      platform::registryReadValue(key, "WorkDir", folder) == 0) {
    while (!folder.empty() && folder.back() == '\0')
      folder.pop_back();
  }
  platform::registryCloseKey(key);
  return folder;
}

// What the local route should have left: the work folder, and in it the
// seven tables written since `started` (the driver is silent when it cannot
// write them). Empty when all is there.
std::string localTablesProblem(std::filesystem::file_time_type started) {
  std::string work = workFolderSetting();
  if (work.empty())
    return "WorkDir is not set, so the driver wrote no console tables";
  if (!platform::isFolder(work))
    return "the work folder " + work +
           " (WorkDir) does not exist, so the driver wrote no console tables";
  std::string missing;
  for (const char* table : kConsoleTables) {
    std::error_code failed;
    std::string path = platform::nativePath(work + "\\" + table);
    auto written = std::filesystem::last_write_time(path, failed);
    // File times may be coarse: a second's grace.
    if (failed || written + std::chrono::seconds(2) < started)
      missing += (missing.empty() ? "" : ", ") + std::string(table);
  }
  if (missing.empty())
    return "";
  return "not written in " + work + ": " + missing;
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
  // The driver takes the local route unless its console link is open; it
  // says nothing of which, so host-sim looks at its own process's sockets.
  bool local = !linkLeadsTo(platform::ownTcpConnections(kConsoleSoftwarePort),
                            platform::parseIpv4(context.consoleAddress).value_or(0));
  auto started = std::filesystem::file_time_type::clock::now();
  std::vector<std::string> shown;
  {
    platform::MessageBoxWatch boxes;
    driver.StartPatch(context.handle);
    for (const PatchItem& item : *items) {
      driver.SendPatch(item.type.c_str(), item.spot, static_cast<int>(item.parts.size()),
                       item.parts.data());
    }
    driver.FinishPatch(context.handle);
    shown = boxes.texts();
  }
  tools::printLine("patch " + context.consoleAddress + " entries=" + std::to_string(items->size()) +
                   " route=" + (local ? "local" : "link") +
                   " messages=" + std::to_string(shown.size()));
  std::string problem;
  if (!shown.empty()) {
    problem = "the driver showed " + std::to_string(shown.size()) + " message" +
              (shown.size() > 1 ? "s" : "") + ", the first: \"" + oneLine(shown.front()) + "\"";
  }
  if (local) {
    std::string tables = localTablesProblem(started);
    if (!tables.empty())
      problem += (problem.empty() ? "" : "; ") + tables;
  }
  if (problem.empty())
    return kExitOk;
  tools::printFailure("host-sim", "patch: " + problem);
  return kExitCommandFailed;
}

}  // namespace pv::hostsim
