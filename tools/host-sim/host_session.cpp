/*
 * Runs a detection for the host and returns what it heard as descriptor records sorted by address.
 * It also picks the record to connect and builds a record for an address the host already knows.
 * detectConsoles owns the device-list buffer for the length of one detection.
 */
#include "tools/host-sim/host_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/ipv4_text.h"

namespace pv::hostsim {
namespace {

// The host's list must have room for 20 more records than it holds; it
// starts empty here, and the room is generous.
constexpr int kListRoom = 2 * PV_DETECT_RECORD_ROOM;
constexpr int kHostTag = 1;

unsigned progressAfter(std::chrono::steady_clock::duration elapsed, int detectMs) {
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // With no detection time, progress starts at 11, past the driver's 10 at once.
  if (detectMs <= 0)
    return 11;
  // Tenths of the detection time: 1500 ms of 3000 gives 5; 3000 ms or more gives 10 or above.
  return static_cast<unsigned>(ms * 10 / detectMs);
}

}  // namespace

std::vector<PvDeviceDescriptor> detectConsoles(DriverLibrary& driver, int detectMs) {
  std::vector<unsigned char> storage(sizeof(PvDeviceList) + sizeof(PvDeviceDescriptor) * kListRoom);
  auto* list = reinterpret_cast<PvDeviceList*>(storage.data());
  std::int32_t count = 0;
  // The list's first 32-bit word is its record count; zero makes the list empty before the driver
  // fills it.
  std::memcpy(storage.data(), &count, sizeof count);

  auto start = std::chrono::steady_clock::now();
  driver.StartDetect();
  while (driver.ContinueDetect(kHostTag, list,
                               progressAfter(std::chrono::steady_clock::now() - start, detectMs)) !=
         1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::memcpy(&count, storage.data(), sizeof count);
  std::vector<PvDeviceDescriptor> records;
  // Also bounded by kListRoom, so a count larger than the buffer never reads past it.
  for (int i = 0; i < count && i < kListRoom; ++i)
    records.push_back(*pvDeviceRecord(list, i));
  // Ordered by ipv4SortKey, lowest first, so chooseConsole's default pick is the lowest address.
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return platform::ipv4SortKey(pvDescriptorAddress(&a)) <
           platform::ipv4SortKey(pvDescriptorAddress(&b));
  });
  return records;
}

std::optional<PvDeviceDescriptor> chooseConsole(const std::vector<PvDeviceDescriptor>& detected,
                                                std::optional<platform::Ipv4> address) {
  for (const auto& record : detected) {
    if (!address || pvDescriptorAddress(&record) == *address)
      return record;
  }
  return std::nullopt;
}

PvDeviceDescriptor recordFor(platform::Ipv4 address) {
  PvDeviceDescriptor record{};
  // The same tag is passed to ContinueDetect, so this record carries the tag a detection's records
  // are made with.
  record.hostTag = kHostTag;
  std::memcpy(record.driverName, PV_DRIVER_NAME, sizeof PV_DRIVER_NAME);
  std::string text = platform::ipv4Text(address);
  std::memcpy(record.addressText, text.c_str(), text.size() + 1);
  std::memcpy(record.address, &address, sizeof address);
  return record;
}

std::string recordAddressText(const PvDeviceDescriptor& record) {
  return std::string(record.addressText, strnlen(record.addressText, sizeof record.addressText));
}

}  // namespace pv::hostsim
