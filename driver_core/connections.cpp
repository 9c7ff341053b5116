#include "driver_core/connections.h"

#include <cstring>

namespace pv {
inline namespace PV_CONFIGURATION {

constinit DriverCore libraryCore;

// A detection holds one socket reference however often it is started; a
// restarted detection starts a fresh list.
int startDetect(DriverCore& core) {
  if (core.table.startDetection())
    core.sockets.acquire();
  return 0;
}

int continueDetect(DriverCore& core, int hostTag, DeviceList* list, unsigned detectProgress) {
  if (detectProgress <= 10)
    return 0;
  int collected = core.table.endDetection();
  if (collected >= 0)
    core.sockets.release();
  if (list)
    core.table.appendDetected(list, hostTag, collected);
  return 1;
}

// A console newly bound has its counters cleared before the receiver can see
// it, then moves the console connection to it and takes a socket reference.
int connectConsole(DriverCore& core, const DeviceDescriptor* descriptor, int* priorUseCount) {
  if (!descriptor)
    return kNoHandle;
  if (std::memcmp(descriptor->driverName, kDriverName, kDriverNameBytes) != 0)
    return kNoHandle;
  std::uint32_t address = descriptorAddress(*descriptor);
  Binding binding = core.table.bind(address);
  if (binding.handle == kNoHandle)
    return kNoHandle;
  if (binding.newlyBound) {
    core.statistics.clear(binding.handle);
    core.table.publish(binding);
  }
  if (priorUseCount)
    *priorUseCount = binding.priorUseCount;
  if (binding.newlyBound) {
    if (core.linkHooks.openForConsole)
      core.linkHooks.openForConsole(address);
    core.sockets.acquire();
  }
  return binding.handle;
}

// The last user of a console drops its socket reference and closes the
// console connection before the entry's buffers go.
void disconnectConsole(DriverCore& core, int handle) {
  if (core.table.unbind(handle) != Unbinding::NowFree)
    return;
  core.sockets.release();
  if (core.linkHooks.close)
    core.linkHooks.close();
  core.table.retire(handle);
}

int readPortStatistics(DriverCore& core, int handle, int port, PvPortStatistics* record) {
  int entry = core.table.boundIndex(handle);
  if (!record || entry < 0 || port < 0 || port >= kPortCount)
    return 0;
  PortFacts facts{core.table.portChannelCount(handle, port), core.sockets.portBusy(port)};
  return core.statistics.read(entry, port, facts, record);
}

void releaseEverything(DriverCore& core) {
  int count = core.table.entriesTaken();
  for (int i = 0; i < count; ++i) {
    while (core.table.boundEntry(i))
      disconnectConsole(core, i);
  }
  if (core.table.endDetection() >= 0)
    core.sockets.release();
}

void coreStart(DriverCore& core) {
  core.sockets.reset();
  core.table.reset();
  core.linkHooks = {};
}

// The console connection closes first and the receiver stops; releasing the
// consoles then only frees their entries.
bool coreExit(bool processEnding, DriverCore& core) {
  if (processEnding)
    return true;
  if (core.linkHooks.close)
    core.linkHooks.close();
  bool ended = core.sockets.shutDown();
  releaseEverything(core);
  core.linkHooks = {};
  return ended;
}

}  // namespace PV_CONFIGURATION
}  // namespace pv
