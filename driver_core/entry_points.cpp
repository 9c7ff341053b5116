// The host's entry points for detection, connection, ports, channels,
// capabilities and MIDI. Each is a thin call into the code that owns the rule,
// run through entryPoint() so that it is inert while the library is unusable
// and nothing it throws reaches the host.
#include "driver_core/entry_points.h"

#include "driver_core/connections.h"
#include "driver_core/driver_config.h"
#include "driver_core/entry_guard.h"
#include "driver_core/midi.h"

using namespace pv;

int PV_CALL StartDetect() {
  return entryPoint(0, [] { return startDetect(); });
}

int PV_CALL ContinueDetect(int hostTag, DeviceList* list, unsigned int detectProgress) {
  int failure = detectProgress <= 10 ? 0 : 1;
  return entryPoint(failure, [&] { return continueDetect(hostTag, list, detectProgress); });
}

int PV_CALL Connect(const DeviceDescriptor* descriptor, int* priorUseCount) {
  return entryPoint(kNoHandle, [&] { return connectConsole(descriptor, priorUseCount); });
}

void PV_CALL Disconnect(int handle) {
  entryPoint([&] { disconnectConsole(handle); });
}

// The constant answers cannot throw; they go through guarded() all the same,
// so that every entry point keeps the one rule.
int PV_CALL GetNumPorts() {
  return guarded(kPortCount, [] { return kPortCount; });
}

int PV_CALL GetNumChannels(int handle, int port) {
  return entryPoint(0, [&] { return portChannelCount(handle, port); });
}

int PV_CALL GetPortBuffer(int handle, int port, unsigned char** buffer) {
  auto failed = [buffer] {
    if (buffer)
      *buffer = nullptr;
    return 0;
  };
  return entryPoint(failed, [&] { return portBuffer(handle, port, buffer); });
}

unsigned char PV_CALL GetChannel(int handle, int port, int channel) {
  return entryPoint(0, [&] { return channelLevel(handle, port, channel); });
}

int PV_CALL GetChannels(int handle, int port, int first, unsigned char* destination, int maximum) {
  return entryPoint(0, [&] { return channelLevels(handle, port, first, destination, maximum); });
}

int PV_CALL GetNumSpots() {
  return guarded(0, [] { return 0; });
}
int PV_CALL GetPortCaps() {
  return GetNumSpots();
}
int PV_CALL GetSpot() {
  return guarded(-1, [] { return -1; });
}
int PV_CALL GetSpotBuffer() {
  return GetSpot();
}

void PV_CALL GetVersionInfo(int* first, int* second) {
  guarded([&] {
    if (first)
      *first = kVersionMajor;
    if (second)
      *second = kVersionMinor;
  });
}

int PV_CALL GetDriverCaps() {
  return guarded(kDriverCaps, [] { return kDriverCaps; });
}
int PV_CALL GetDevCaps() {
  return guarded(kDevCaps, [] { return kDevCaps; });
}

// The host's own callback is called here, so whatever it throws stops here too.
int PV_CALL SetConfigCallback(int context, PvConfigCallback callback) {
  return guarded(0, [&] {
    if (!kCallsConfigCallback || !callback)
      return 0;
    return callback(context, reinterpret_cast<void*>(callback));
  });
}

int PV_CALL SendMIDI(int handle, int, int length, const unsigned char* message) {
  return entryPoint(-1, [&] { return sendMidi(handle, length, message); });
}

int PV_CALL GetPortStatistics(int handle, int port, PvPortStatistics* record) {
  return entryPoint(0, [&] { return readPortStatistics(handle, port, record); });
}

PV_COMMON_ENTRY_POINTS(PV_CHECK_ENTRY_POINT)
PV_EXTENSION_ENTRY_POINTS(PV_CHECK_ENTRY_POINT)
