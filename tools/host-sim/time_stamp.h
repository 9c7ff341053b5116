#pragma once
// Wall-clock time stamps for logs: ISO 8601, local time with its offset.
#include <chrono>
#include <string>

namespace pv::hostsim {

// "2026-12-09T08:01:02.345+01:00".
std::string isoLocalTime(std::chrono::system_clock::time_point when);

}  // namespace pv::hostsim
