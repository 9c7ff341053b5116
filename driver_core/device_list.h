#pragma once
// The records the host hands the driver: a DeviceList of DeviceDescriptors,
// as the host interface lays them out. The records are packed and their fields
// unaligned, so multi-byte fields are read and written through memcpy.
#include <cstdint>

#include "pvdriver/host_api.h"

namespace pv {

using DeviceDescriptor = ::PvDeviceDescriptor;
using DeviceList = ::PvDeviceList;

inline constexpr char kDriverName[] = PV_DRIVER_NAME;  // 18 characters
inline constexpr int kDriverNameBytes = sizeof kDriverName;
static_assert(kDriverNameBytes == 19);

inline DeviceDescriptor* deviceRecord(DeviceList* list, int index) {
  return pvDeviceRecord(list, index);
}

inline std::uint32_t descriptorAddress(const DeviceDescriptor& d) {
  return pvDescriptorAddress(&d);
}

}  // namespace pv
