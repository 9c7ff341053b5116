// `stats` and `consoles`: one look at what the receiver counted, for
// scripts. Both bind, sample, wait (--seconds, default 1, so a rate can be
// worked out), sample again and report.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "tools/common/output.h"
#include "tools/host-sim/commands.h"
#include "tools/host-sim/console_roster.h"

namespace pv::hostsim {
namespace {

constexpr double kDefaultWaitSeconds = 1.0;

// With `listen`, detections go on meanwhile, so consoles beyond what one
// detection reports are heard too.
void waitAndSample(ConsoleRoster& roster, const Options& options, bool listen) {
  // Sampling before the wait gives the closing sample a starting point that spans the whole
  // --seconds.
  auto start = Clock::now();
  roster.sample(start);
  // --seconds may be fractional. For 0.12 the loop sleeps 50, 50 and then 20 ms, because each
  // slice is at most 50 ms and never runs past the end.
  auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                         options.seconds.value_or(kDefaultWaitSeconds)));
  while (Clock::now() < end) {
    // Each poll starts a detection, does nothing while it has listened less than the roster's
    // detect time, or ends it and takes in the consoles it heard.
    if (listen)
      roster.poll(Clock::now());
    std::this_thread::sleep_for(
        std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(50)));
  }
  if (listen)
    roster.poll(Clock::now() + std::chrono::hours(1));  // ends the detection, binds what it heard
  // The closing sample follows the final poll, so consoles bound by that poll are sampled too.
  // refreshLink then reads the TCP connections that linkState reports on.
  roster.sample(Clock::now());
  roster.refreshLink();
}

// Ports without receiver counts (state.counted false) get only their channel count and condition.
// Counted ones add the rate, the stored count, the three refusal counts and the age of the last
// stored frame.
std::string portLine(int port, const PortState& state) {
  std::string line = "port " + std::to_string(port) +
                     " channels=" + std::to_string(state.stats.channelCount) +
                     " state=" + conditionName(conditionOf(state));
  if (!state.counted)
    return line;
  char text[160];
  std::snprintf(text, sizeof text,
                " rate=%.1f stored=%u refused-short=%u refused-header=%u refused-long=%u last=%s",
                state.rate, state.stats.stored, state.stats.refusedShort, state.stats.refusedHeader,
                state.stats.refusedLong, ageText(state).c_str());
  return line + text;
}

// Unbound consoles, whether refused or not chosen, carry only address, bound, leftOut and link;
// the port figures need a handle.
nlohmann::json consoleJson(const ConsoleRoster& roster, const RosterConsole& console) {
  ConsoleSummary summary = summarize(console.ports);
  nlohmann::json json = {{"address", console.address},
                         {"bound", console.bound()},
                         {"leftOut", console.leftOut},
                         {"link", roster.linkState(console)}};
  if (console.bound()) {
    json["handle"] = console.handle;
    json["ports"] = console.ports.size();
    json["portsLive"] = summary.live;
    json["rate"] = oneDecimal(summary.rate);
    // This is null rather than 0 while summary.stored is false, so a script can tell "never" from
    // "just now".
    json["msSinceStored"] =
        summary.stored ? nlohmann::json(summary.msSinceStored) : nlohmann::json(nullptr);
  }
  return json;
}

// There are three cases for the binding: bound with its handle, refused because the driver's table
// is full, or not bound at all.
std::string consoleLine(const ConsoleRoster& roster, const RosterConsole& console) {
  std::string line = "console " + console.address + " bound=" +
                     (console.bound()   ? "yes handle=" + std::to_string(console.handle)
                      : console.leftOut ? std::string("no (the driver's 20 are taken)")
                                        : std::string("no"));
  if (console.bound()) {
    ConsoleSummary summary = summarize(console.ports);
    char text[96];
    std::snprintf(text, sizeof text, " live=%d/%zu rate=%.1f last=", summary.live,
                  console.ports.size(), summary.rate);
    line += text;
    if (summary.stored) {
      // Milliseconds are shown as seconds, so 1234 ms gives "1.23s".
      std::snprintf(text, sizeof text, "%.2fs", summary.msSinceStored / 1000.0);
      line += text;
    } else {
      line += "never";
    }
  }
  return line + " link=" + roster.linkState(console);
}

}  // namespace

int runStats(CommandContext& context) {
  // Nothing beyond the command's own console is bound and no link is checked. add puts that
  // console first, which front() below relies on.
  ConsoleRoster roster(context.driver, false, std::nullopt, context.options.detectMs, false);
  roster.add(context.detected, context.consoleAddress, context.handle, Clock::now());
  // Without listening, only the ports of bound consoles are sampled around the wait.
  waitAndSample(roster, context.options, false);
  const RosterConsole& console = roster.consoles().front();
  if (context.options.json) {
    nlohmann::json ports = nlohmann::json::array();
    for (std::size_t p = 0; p < console.ports.size(); ++p)
      ports.push_back(portJson(static_cast<int>(p), console.ports[p]));
    tools::printLine(nlohmann::json{
        {"console", console.address},
        {"handle", console.handle},
        {"counted", context.driver.GetPortStatistics != nullptr},
        {"ports", ports}}.dump());
    return kExitOk;
  }
  for (std::size_t p = 0; p < console.ports.size(); ++p)
    tools::printLine(portLine(static_cast<int>(p), console.ports[p]));
  return kExitOk;
}

int runConsoles(CommandContext& context) {
  const Options& options = context.options;
  // Every console heard is bound unless --address names one, and the link column is checked only
  // when the library has StartPatch.
  ConsoleRoster roster(context.driver, !options.address, options.address, options.detectMs,
                       context.driver.StartPatch != nullptr);
  roster.add(context.detected, context.consoleAddress, context.handle, Clock::now());
  waitAndSample(roster, options, true);
  const auto& consoles = roster.consoles();
  // These are the addresses refused because the driver's console table was full; both outputs list
  // them after the consoles.
  auto leftOut = roster.leftOut();
  if (options.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const RosterConsole& console : consoles)
      list.push_back(consoleJson(roster, console));
    tools::printLine(nlohmann::json{{"consoles", list},
                                    {"limit", kDriverConsoleLimit},
                                    {"leftOut", leftOut},
                                    {"detectionFull", roster.detectionFull()}}
                         .dump());
    return kExitOk;
  }
  for (const RosterConsole& console : consoles)
    tools::printLine(consoleLine(roster, console));
  if (!leftOut.empty()) {
    std::string names;
    for (const auto& name : leftOut)
      names += " " + name;
    tools::printLine("left out" + names + " (the driver binds at most 20 consoles)");
  }
  // Set when a detection reported kDriverConsoleLimit or more consoles, so the list may be
  // incomplete.
  if (roster.detectionFull())
    tools::printLine("a detection heard 20 consoles, the most it reports: more may send");
  return kExitOk;
}

}  // namespace pv::hostsim
