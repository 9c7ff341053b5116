#pragma once
// The host's records as the tests use them: the public host interface's C
// records under short names, and the two helpers a host walks a device list
// with.
#include <cstdint>

#include "pvdriver/host_api.h"

namespace pvtest {

using DeviceDescriptor = PvDeviceDescriptor;
using DeviceList = PvDeviceList;

inline constexpr char kDriverName[] = PV_DRIVER_NAME;
inline constexpr int kDriverNameBytes = sizeof kDriverName;

inline DeviceDescriptor* deviceRecord(DeviceList* list, int index) {
  return pvDeviceRecord(list, index);
}

inline std::uint32_t descriptorAddress(const DeviceDescriptor& record) {
  return pvDescriptorAddress(&record);
}

}  // namespace pvtest
