// The host's entry points for detection, connection, ports, channels,
// capabilities and MIDI. Each is a thin call into the code that owns the rule,
// run through guarded() so that nothing it throws reaches the host.
#include "driver_core/entry_points.h"

#include "driver_core/connections.h"
#include "driver_core/driver_config.h"
#include "driver_core/entry_guard.h"
#include "driver_core/library_state.h"
#include "driver_core/midi.h"

using namespace pv;

int PV_CALL StartDetect() {
  return guarded(0, [] { return driverUsable() ? startDetect() : 0; });
}

int PV_CALL ContinueDetect(int hostTag, DeviceList* list, unsigned int detectProgress) {
  int failure = detectProgress <= 10 ? 0 : 1;
  return guarded(failure, [&] {
    return driverUsable() ? continueDetect(hostTag, list, detectProgress) : failure;
  });
}

int PV_CALL Connect(const DeviceDescriptor* descriptor, int* priorUseCount) {
  return guarded(kNoHandle, [&] {
    return driverUsable() ? connectConsole(descriptor, priorUseCount) : kNoHandle;
  });
}

void PV_CALL Disconnect(int handle) {
  guarded([&] {
    if (driverUsable())
      disconnectConsole(handle);
  });
}

// The constant answers cannot throw; they go through guarded() all the same,
// so that every entry point keeps the one rule.
int PV_CALL GetNumPorts() {
  return guarded(kPortCount, [] { return kPortCount; });
}

int PV_CALL GetNumChannels(int handle, int port) {
  return guarded(0, [&] { return driverUsable() ? portChannelCount(handle, port) : 0; });
}

int PV_CALL GetPortBuffer(int handle, int port, unsigned char** buffer) {
  auto failed = [buffer] {
    if (buffer)
      *buffer = nullptr;
    return 0;
  };
  return guarded(failed,
                 [&] { return driverUsable() ? portBuffer(handle, port, buffer) : failed(); });
}

unsigned char PV_CALL GetChannel(int handle, int port, int channel) {
  return guarded(0, [&] {
    return driverUsable() ? channelLevel(handle, port, channel) : static_cast<unsigned char>(0);
  });
}

int PV_CALL GetChannels(int handle, int port, int first, unsigned char* destination, int maximum) {
  return guarded(0, [&] {
    return driverUsable() ? channelLevels(handle, port, first, destination, maximum) : 0;
  });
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
  return guarded(-1, [&] { return driverUsable() ? sendMidi(handle, length, message) : -1; });
}

int PV_CALL GetPortStatistics(int handle, int port, PvPortStatistics* record) {
  return guarded(0, [&] { return driverUsable() ? readPortStatistics(handle, port, record) : 0; });
}

PV_COMMON_ENTRY_POINTS(PV_CHECK_ENTRY_POINT)
PV_EXTENSION_ENTRY_POINTS(PV_CHECK_ENTRY_POINT)
