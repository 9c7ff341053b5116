#pragma once
// The entry points the host finds by name: plain C names, the platform's
// default calling convention. On POSIX only these symbols leave the library;
// on Windows a module-definition file lists them.
#include "driver_core/device_list.h"

#if defined(_WIN32)
#define PV_EXPORT extern "C"
#else
#define PV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using ConfigCallback = int (*)(int context, void* callback);

PV_EXPORT int StartDetect();
PV_EXPORT int ContinueDetect(int hostTag, pv::DeviceList* list, unsigned int detectProgress);
PV_EXPORT int Connect(const pv::DeviceDescriptor* descriptor, int* priorUseCount);
PV_EXPORT void Disconnect(int handle);
PV_EXPORT int GetNumPorts();
PV_EXPORT int GetNumChannels(int handle, int port);
PV_EXPORT int GetPortBuffer(int handle, int port, unsigned char** buffer);
PV_EXPORT unsigned char GetChannel(int handle, int port, int channel);
PV_EXPORT int GetChannels(int handle, int port, int first, unsigned char* destination, int maximum);
PV_EXPORT int GetNumSpots();
PV_EXPORT int GetPortCaps();
PV_EXPORT int GetSpot();
PV_EXPORT int GetSpotBuffer();
PV_EXPORT void GetVersionInfo(int* first, int* second);
PV_EXPORT int GetDriverCaps();
PV_EXPORT int GetDevCaps();
PV_EXPORT int SetConfigCallback(int context, ConfigCallback callback);
PV_EXPORT int SendMIDI(int handle, int unused, int length, const unsigned char* message);

namespace pv {
// False while the library's start failed: every entry point then returns its
// failure value and does nothing else. Defined by each library's module.
bool driverUsable();
}  // namespace pv
