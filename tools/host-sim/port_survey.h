#pragma once
// What the receiver saw on each port of a bound console, as watch, stats and
// consoles show it: the driver's counts (GetPortStatistics) and the rate
// worked out from two samples a second or more apart.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pvdriver/host_api.h"
#include "tools/host-sim/driver_library.h"

namespace pv::hostsim {

using Clock = std::chrono::steady_clock;

// A port that had levels and has received nothing for this long is stale.
inline constexpr std::uint32_t kStaleMs = 1000;

struct PortState {
  PvPortStatistics stats{};
  bool counted = false;  // the library answers GetPortStatistics
  bool busy = false;     // the driver could not open its UDP port
  std::uint32_t sampleStored = 0;
  Clock::time_point sampleTime{};
  double rate = 0;  // stored datagrams per second, over the last second or more
};

enum class PortCondition { Live, Stale, Never, Busy, Uncounted };

PortCondition conditionOf(const PortState& port);
// "live", "stale", "never", "busy", "unknown" (a library without counts).
const char* conditionName(PortCondition condition);
bool isLive(const PortState& port);
// "0.01s", "12s", ">1h", "never"; empty without counts.
std::string ageText(const PortState& port);
std::uint32_t refusedCount(const PvPortStatistics& stats);

// Reads every port of `handle` into `ports` (sized to the driver's ports);
// the rate moves on once a second has passed since its last sample.
void samplePorts(DriverLibrary& driver, int handle, std::vector<PortState>& ports,
                 Clock::time_point now);

// A console's ports together: how many are live, their datagrams per second,
// and the youngest last-stored age (none when no port ever stored).
struct ConsoleSummary {
  int live = 0;
  double rate = 0;
  bool stored = false;
  std::uint32_t msSinceStored = 0;
};
ConsoleSummary summarize(const std::vector<PortState>& ports);

// A rate or a time for JSON: one decimal, as the text shows it.
double oneDecimal(double value);

// {"port", "state", "channelCount", "rate", "stored", "refusedShort",
// "refusedHeader", "refusedLong", "msSinceStored" (null: never)}.
nlohmann::json portJson(int port, const PortState& state);

// The ports' numbers whose UDP port the driver could not open.
std::vector<int> busyPorts(const std::vector<PortState>& ports);

// "UDP 4100, 4101 (ports 3, 4) held by console-sim (pid 812)"; empty when
// no port is busy.
std::string busyText(const std::vector<int>& ports);

}  // namespace pv::hostsim
