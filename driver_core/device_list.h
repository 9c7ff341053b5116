#pragma once
// The records the host hands the driver: a DeviceList of DeviceDescriptors.
// Byte-exact layouts; the structures are packed and their fields unaligned, so
// multi-byte fields are read and written through memcpy.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pv {

inline constexpr char kDriverName[] = "Dorvatine Ethernet";  // 18 characters
inline constexpr int kDriverNameBytes = 19;                  // with its NUL

#pragma pack(push, 1)
struct DeviceDescriptor {
  std::uint16_t hostTag;
  char driverName[33];
  char deviceLabel[33];
  char addressText[37];
  std::uint8_t address[4];  // IPv4, network order
  std::uint8_t hostReserved[249];
};

struct DeviceList {
  std::int32_t count;
  // `count` DeviceDescriptor records follow directly.
};
#pragma pack(pop)

static_assert(sizeof(DeviceDescriptor) == 358);
static_assert(offsetof(DeviceDescriptor, driverName) == 2);
static_assert(offsetof(DeviceDescriptor, deviceLabel) == 35);
static_assert(offsetof(DeviceDescriptor, addressText) == 68);
static_assert(offsetof(DeviceDescriptor, address) == 105);
static_assert(sizeof(DeviceList) == 4);

inline DeviceDescriptor* deviceRecord(DeviceList* list, int index) {
  auto* bytes = reinterpret_cast<unsigned char*>(list) + sizeof(DeviceList);
  return reinterpret_cast<DeviceDescriptor*>(bytes + sizeof(DeviceDescriptor) * index);
}

inline std::uint32_t descriptorAddress(const DeviceDescriptor& d) {
  std::uint32_t a;
  std::memcpy(&a, d.address, 4);
  return a;
}

}  // namespace pv
