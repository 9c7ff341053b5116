#pragma once
// The driver core: everything both drivers keep for the life of the library
// besides their module objects, as one object. Each library has one, in
// static storage, constant-initialized (nothing runs for it as the library
// loads) and never destroyed (nothing runs for it as the process ends, in
// whatever order static destructors would run). A test may build its own.
#include <type_traits>

#include "driver_core/console_table.h"
#include "driver_core/dmx_receiver.h"
#include "driver_core/driver_config.h"
#include "driver_core/port_statistics.h"

namespace pv {
inline namespace PV_CONFIGURATION {

// What the full driver does when a console is newly bound or released to a use
// count of 0: move or close the console connection. Unset in the reduced driver.
struct ConsoleLinkHooks {
  void (*openForConsole)(std::uint32_t address) = nullptr;
  void (*close)() = nullptr;
};

struct DriverCore {
  constexpr DriverCore() : sockets(LevelStore(table), statistics) {}
  DriverCore(const DriverCore&) = delete;
  DriverCore& operator=(const DriverCore&) = delete;

  ConsoleTable table;
  PortStatistics statistics;
  SocketSet sockets;  // stores into the table and counts into the statistics
  ConsoleLinkHooks linkHooks;
};

static_assert(PortStatistics::kEntries == kMaxConsoles);
static_assert(std::is_trivially_destructible_v<DriverCore>);

// The library's own core.
extern DriverCore libraryCore;
inline DriverCore& driverCore() {
  return libraryCore;
}

}  // namespace PV_CONFIGURATION
}  // namespace pv
