/*
 * Turns a driver's per-port statistics into conditions, ages, rates and summaries for host-sim's
 * views. samplePorts fills one PortState per port from GetPortStatistics, or only the channel
 * count when the library does not answer it, and derives a rate from the stored counter between
 * samples. The rest only read those states: conditionOf classifies a port, summarize folds a
 * console's ports, portJson and ageText format one port, and busyPorts with busyText name the
 * ports whose UDP port is held elsewhere and which processes hold them. The rate depends on
 * passing the same vector to samplePorts on every call.
 */
#include "tools/host-sim/port_survey.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <set>

#include "platform/socket_owners.h"
#include "protocol/wire_format.h"

namespace pv::hostsim {
namespace {

// A new rate is worked out only once at least this long has passed since the last sample, so each
// rate spans a second or more.
constexpr double kRateSeconds = 1.0;  // datagrams per second over this long

// The port state field came with a later record size; older drivers fill less.
bool knowsPortState(const PvPortStatistics& stats) {
  // size tells how much of the record the driver filled; portState is trusted only when the whole
  // field lies within it, otherwise busy stays false.
  return stats.size >= offsetof(PvPortStatistics, portState) + sizeof stats.portState;
}

}  // namespace

PortCondition conditionOf(const PortState& port) {
  // Order matters: a busy port is reported before its counts are looked at, and an uncounted port
  // is settled before reading counters it does not have.
  if (port.busy)
    return PortCondition::Busy;
  if (!port.counted)
    return PortCondition::Uncounted;
  // Either a zero stored count or the driver's never-stored marker means the port never stored.
  if (port.stats.stored == 0 || port.stats.msSinceStored == PV_NEVER_STORED)
    return PortCondition::Never;
  // With kStaleMs at 1000, 999 ms since the last stored datagram is Live and 1000 ms is Stale.
  return port.stats.msSinceStored >= kStaleMs ? PortCondition::Stale : PortCondition::Live;
}

const char* conditionName(PortCondition condition) {
  switch (condition) {
    case PortCondition::Live:
      return "live";
    case PortCondition::Stale:
      return "stale";
    case PortCondition::Never:
      return "never";
    case PortCondition::Busy:
      return "busy";
    case PortCondition::Uncounted:
      break;
  }
  return "unknown";
}

bool isLive(const PortState& port) {
  PortCondition condition = conditionOf(port);
  // Without statistics a port cannot be classified, so one that reports channels is taken as live.
  return condition == PortCondition::Live ||
         (condition == PortCondition::Uncounted && port.stats.channelCount > 0);
}

std::string ageText(const PortState& port) {
  if (!port.counted)
    return "";
  if (port.stats.stored == 0 || port.stats.msSinceStored == PV_NEVER_STORED)
    return "never";
  char text[16];
  double seconds = port.stats.msSinceStored / 1000.0;
  // For example 2345 ms gives "2.35s", 45000 ms "45s" and 3600000 ms ">1h".
  if (seconds < 10)
    std::snprintf(text, sizeof text, "%.2fs", seconds);
  else if (seconds < 3600)
    std::snprintf(text, sizeof text, "%.0fs", seconds);
  else
    std::snprintf(text, sizeof text, ">1h");
  return text;
}

std::uint32_t refusedCount(const PvPortStatistics& stats) {
  return stats.refusedShort + stats.refusedHeader + stats.refusedLong;
}

void samplePorts(DriverLibrary& driver, int handle, std::vector<PortState>& ports,
                 Clock::time_point now) {
  // resize keeps existing entries, so each port's sampleStored and sampleTime carry over between
  // calls; added ports start with a zero time.
  ports.resize(static_cast<std::size_t>(driver.GetNumPorts()));
  for (std::size_t p = 0; p < ports.size(); ++p) {
    PortState& port = ports[p];
    int number = static_cast<int>(p);
    // The record is zeroed and its size set to this build's record size before each call;
    // knowsPortState later reads size back.
    port.stats = PvPortStatistics{};
    port.stats.size = sizeof port.stats;
    // GetPortStatistics may be absent from the library; only a return of 1 counts as answered.
    port.counted =
        driver.GetPortStatistics && driver.GetPortStatistics(handle, number, &port.stats) == 1;
    port.busy = port.counted && knowsPortState(port.stats) && port.stats.portState == PV_PORT_BUSY;
    if (!port.counted)
      port.stats.channelCount = driver.GetNumChannels(handle, number);
    // On a port's first call sampleTime is the zero time point, so the elapsed time is huge and
    // the branch below always runs.
    double seconds = std::chrono::duration<double>(now - port.sampleTime).count();
    if (seconds >= kRateSeconds) {
      bool first = port.sampleTime == Clock::time_point{};
      // The first sample only records a baseline with rate 0; afterwards, stored 500 then 740 over
      // 1.2 s gives (740 - 500) / 1.2 = 200 per second.
      port.rate = first ? 0 : (port.stats.stored - port.sampleStored) / seconds;
      port.sampleStored = port.stats.stored;
      port.sampleTime = now;
    }
  }
}

// live counts ports isLive accepts, rate adds every port's rate, and msSinceStored keeps the
// smallest age among Live and Stale ports; stored says whether any such port was seen.
ConsoleSummary summarize(const std::vector<PortState>& ports) {
  ConsoleSummary summary;
  for (const PortState& port : ports) {
    summary.live += isLive(port) ? 1 : 0;
    summary.rate += port.rate;
    PortCondition condition = conditionOf(port);
    if (condition == PortCondition::Live || condition == PortCondition::Stale) {
      // The first stored port sets the age outright; later ones can only lower it.
      summary.msSinceStored = summary.stored
                                  ? std::min(summary.msSinceStored, port.stats.msSinceStored)
                                  : port.stats.msSinceStored;
      summary.stored = true;
    }
  }
  return summary;
}

double oneDecimal(double value) {
  // Rounds to one decimal, e.g. 12.36 becomes 12.4.
  return std::round(value * 10) / 10;
}

nlohmann::json portJson(int port, const PortState& state) {
  nlohmann::json json = {{"port", port},
                         {"state", conditionName(conditionOf(state))},
                         {"channelCount", state.stats.channelCount}};
  // Uncounted ports have no counters, so only port, state ("unknown") and channelCount are given.
  if (!state.counted)
    return json;
  json["rate"] = oneDecimal(state.rate);
  json["stored"] = state.stats.stored;
  json["refusedShort"] = state.stats.refusedShort;
  json["refusedHeader"] = state.stats.refusedHeader;
  json["refusedLong"] = state.stats.refusedLong;
  // The never-stored marker becomes JSON null rather than its raw number.
  json["msSinceStored"] = state.stats.msSinceStored == PV_NEVER_STORED
                              ? nlohmann::json(nullptr)
                              : nlohmann::json(state.stats.msSinceStored);
  return json;
}

std::vector<int> busyPorts(const std::vector<PortState>& ports) {
  std::vector<int> busy;
  for (std::size_t p = 0; p < ports.size(); ++p) {
    if (ports[p].busy)
      busy.push_back(static_cast<int>(p));
  }
  return busy;
}

std::string busyText(const std::vector<int>& ports) {
  if (ports.empty())
    return "";
  std::string udp, numbers;
  // A set drops duplicates and sorts, so a program holding several ports is named once.
  std::set<std::string> holders;
  for (int port : ports) {
    // Port p of the driver listens on UDP kFirstDmxPort + p.
    auto udpPort = static_cast<std::uint16_t>(kFirstDmxPort + port);
    udp += (udp.empty() ? "" : ", ") + std::to_string(udpPort);
    numbers += (numbers.empty() ? "" : ", ") + std::to_string(port);
    for (const auto& holder : platform::udpPortHolders(udpPort)) {
      // "name (pid N)" when the program is known, "pid N" otherwise.
      holders.insert((holder.program.empty() ? "pid " : holder.program + " (pid ") +
                     std::to_string(holder.processId) + (holder.program.empty() ? "" : ")"));
    }
  }
  std::string who;
  for (const auto& holder : holders)
    who += (who.empty() ? "" : ", ") + holder;
  // "port" becomes "ports " for more than one port; with no holders found the text ends "held by
  // another program".
  return "UDP " + udp + " (port" + (ports.size() > 1 ? "s " : " ") + numbers + ") held by " +
         (who.empty() ? std::string("another program") : who);
}

}  // namespace pv::hostsim
