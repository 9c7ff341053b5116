// The host's entry points for detection, connection, ports, channels,
// capabilities and MIDI. Each is a thin call into the code that owns the rule.
#include "driver_core/exports.h"

#include "driver_core/console_table.h"
#include "driver_core/driver_config.h"
#include "driver_core/midi.h"

using namespace pv;

int StartDetect() {
  return driverUsable() ? startDetect() : 0;
}

int ContinueDetect(int hostTag, DeviceList* list, unsigned int detectProgress) {
  if (!driverUsable())
    return detectProgress <= 10 ? 0 : 1;
  return continueDetect(hostTag, list, detectProgress);
}

int Connect(const DeviceDescriptor* descriptor, int* priorUseCount) {
  return driverUsable() ? connectConsole(descriptor, priorUseCount) : kNoHandle;
}

void Disconnect(int handle) {
  if (driverUsable())
    disconnectConsole(handle);
}

int GetNumPorts() {
  return kPortCount;
}

int GetNumChannels(int handle, int port) {
  return driverUsable() ? portChannelCount(handle, port) : 0;
}

int GetPortBuffer(int handle, int port, unsigned char** buffer) {
  if (driverUsable())
    return portBuffer(handle, port, buffer);
  if (buffer)
    *buffer = nullptr;
  return 0;
}

unsigned char GetChannel(int handle, int port, int channel) {
  return driverUsable() ? channelLevel(handle, port, channel) : 0;
}

int GetChannels(int handle, int port, int first, unsigned char* destination, int maximum) {
  return driverUsable() ? channelLevels(handle, port, first, destination, maximum) : 0;
}

int GetNumSpots() {
  return 0;
}
int GetPortCaps() {
  return GetNumSpots();
}
int GetSpot() {
  return -1;
}
int GetSpotBuffer() {
  return GetSpot();
}

void GetVersionInfo(int* first, int* second) {
  if (first)
    *first = kVersionMajor;
  if (second)
    *second = kVersionMinor;
}

int GetDriverCaps() {
  return kDriverCaps;
}
int GetDevCaps() {
  return kDevCaps;
}

int SetConfigCallback(int context, ConfigCallback callback) {
  if (!kCallsConfigCallback || !callback)
    return 0;
  return callback(context, reinterpret_cast<void*>(callback));
}

int SendMIDI(int handle, int, int length, const unsigned char* message) {
  return driverUsable() ? sendMidi(handle, length, message) : -1;
}
