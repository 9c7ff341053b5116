#pragma once
// Binding, unbinding and detection as the host asks for them: the one place
// that acts on what the console table reports, taking or dropping the socket
// references, clearing the port statistics and calling the link hooks.
// Every function works on the core it is given (the library's own, or a
// test's).
#include "driver_core/device_list.h"
#include "driver_core/driver_config.h"
#include "driver_core/driver_core.h"
#include "pvdriver/host_api.h"

namespace pv {
inline namespace PV_CONFIGURATION {

// The entry-point bodies.
int startDetect(DriverCore& core);
int continueDetect(DriverCore& core, int hostTag, DeviceList* list, unsigned detectProgress);
int connectConsole(DriverCore& core, const DeviceDescriptor* descriptor, int* priorUseCount);
void disconnectConsole(DriverCore& core, int handle);
int readPortStatistics(DriverCore& core, int handle, int port, PvPortStatistics* record);

// Releases every bound console and ends a running detection, dropping their
// socket references.
void releaseEverything(DriverCore& core);

// The same bodies on the library's own core, as the entry points call them.
inline int startDetect() {
  return startDetect(driverCore());
}
inline int continueDetect(int hostTag, DeviceList* list, unsigned detectProgress) {
  return continueDetect(driverCore(), hostTag, list, detectProgress);
}
inline int connectConsole(const DeviceDescriptor* descriptor, int* priorUseCount) {
  return connectConsole(driverCore(), descriptor, priorUseCount);
}
inline void disconnectConsole(int handle) {
  disconnectConsole(driverCore(), handle);
}
inline int readPortStatistics(int handle, int port, PvPortStatistics* record) {
  return readPortStatistics(driverCore(), handle, port, record);
}
inline int portChannelCount(int handle, int port) {
  return driverCore().table.portChannelCount(handle, port);
}
inline int portBuffer(int handle, int port, unsigned char** buffer) {
  return driverCore().table.portBuffer(handle, port, buffer);
}
inline unsigned char channelLevel(int handle, int port, int channel) {
  return driverCore().table.channelLevel(handle, port, channel);
}
inline int channelLevels(int handle, int port, int first, unsigned char* destination, int maximum) {
  return driverCore().table.channelLevels(handle, port, first, destination, maximum);
}

// The library starts: the core back to its start values, nothing bound, no
// socket open, no link hooks.
void coreStart(DriverCore& core = driverCore());
// The library is unloaded: the console connection closed, the receiver
// stopped and its sockets closed, every console released, the link hooks
// unset. Nothing while the process ends (no thread of the library runs any
// more then). False when the receiver had to be abandoned (see
// SocketSet::shutDown).
bool coreExit(bool processEnding, DriverCore& core = driverCore());

}  // namespace PV_CONFIGURATION
}  // namespace pv
