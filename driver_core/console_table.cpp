#include "driver_core/console_table.h"

#include <cstring>

#include "driver_core/dmx_receiver.h"
#include "driver_core/driver_config.h"
#include "driver_core/port_statistics.h"
#include "platform/ipv4_text.h"
#include "platform/thread.h"
#include "pvdriver/host_api.h"

namespace pv {
inline namespace PV_CONFIGURATION {
namespace {

ConsoleTable table;
DetectionList detection;
ConsoleLinkHooks linkHooks;
// The entry the receiver is storing into, or -1. Paired with useCount in a
// store-then-load handshake on both sides (sequentially consistent), so that a
// store and the release of its entry's buffers never overlap.
std::atomic<int> storingEntry{-1};

bool listHolds(DeviceList* list, std::uint32_t address) {
  for (int n = 0; n < list->count; ++n) {
    if (descriptorAddress(*deviceRecord(list, n)) == address)
      return true;
  }
  return false;
}

static_assert(sizeof(DeviceDescriptor::addressText) >= platform::kIpv4TextBytes);

void appendRecord(DeviceList* list, int hostTag, std::uint32_t address) {
  DeviceDescriptor* record = deviceRecord(list, list->count);
  record->hostTag = static_cast<std::uint16_t>(hostTag);
  std::memcpy(record->driverName, kDriverName, kDriverNameBytes);
  record->deviceLabel[0] = '\0';
  platform::writeIpv4Text(address, record->addressText);
  std::memcpy(record->address, &address, 4);
  list->count += 1;
}

void freePortBuffers(ConsoleEntry& entry) {
  for (int p = 0; p < kPortCount; ++p) {
    delete entry.portBuffer[p].exchange(nullptr, std::memory_order_acq_rel);
  }
}

// Entry and port for a handle and port number, or null when either is out of range.
ConsoleEntry* entryAndPort(int handle, int port) {
  if (port < 0 || port >= kPortCount)
    return nullptr;
  return entryForHandle(handle);
}

}  // namespace

ConsoleTable& consoleTable() {
  return table;
}
DetectionList& detectionList() {
  return detection;
}
void setConsoleLinkHooks(ConsoleLinkHooks hooks) {
  linkHooks = hooks;
}

ConsoleEntry* entryForHandle(int handle) {
  int index = pvHandleIndex(handle);
  return index < kMaxConsoles ? &table.entries[index] : nullptr;
}

void resetConsoleTable() {
  for (auto& entry : table.entries) {
    freePortBuffers(entry);
    entry.useCount.store(0);
    entry.address.store(0);
    for (auto& count : entry.channelCount)
      count.store(0);
  }
  table.consoleCount.store(0);
  detection.detectCount.store(-1);
}

int findBoundConsole(std::uint32_t address) {
  int count = table.consoleCount.load(std::memory_order_acquire);
  for (int i = 0; i < count && i < kMaxConsoles; ++i) {
    const ConsoleEntry& entry = table.entries[i];
    if (entry.useCount.load() > 0 && entry.address.load(std::memory_order_acquire) == address) {
      return i;
    }
  }
  return -1;
}

void beginStore(int entry) {
  storingEntry.store(entry);
}
void endStore() {
  storingEntry.store(-1, std::memory_order_release);
}

// A detection holds one socket reference however often it is started; a
// restarted detection starts a fresh list.
int startDetect() {
  if (detection.detectCount.exchange(0) < 0)
    acquireSockets();
  return 0;
}

int continueDetect(int hostTag, DeviceList* list, unsigned detectProgress) {
  if (detectProgress <= 10)
    return 0;
  // Ending the detection first fixes the addresses to read: the receiver only
  // appends while the count is not negative, and publishes an address before
  // the count that covers it.
  int collected = detection.detectCount.exchange(-1);
  if (collected >= 0)
    releaseSockets();
  if (!list)
    return 1;
  for (int i = 0; i < collected && i < kMaxDetected; ++i) {
    std::uint32_t address = detection.addresses[i].load(std::memory_order_relaxed);
    if (!listHolds(list, address))
      appendRecord(list, hostTag, address);
  }
  return 1;
}

int connectConsole(const DeviceDescriptor* descriptor, int* priorUseCount) {
  if (!descriptor)
    return kNoHandle;
  if (std::memcmp(descriptor->driverName, kDriverName, kDriverNameBytes) != 0)
    return kNoHandle;
  std::uint32_t address = descriptorAddress(*descriptor);

  int count = table.consoleCount.load();
  for (int i = 0; i < count; ++i) {
    ConsoleEntry& entry = table.entries[i];
    if (entry.useCount.load() > 0 && entry.address.load() == address) {
      if (priorUseCount)
        *priorUseCount = entry.useCount.load();
      entry.useCount.fetch_add(1);
      return i;
    }
  }

  int index = -1;
  for (int i = 0; i < count && index < 0; ++i) {
    if (table.entries[i].useCount.load() == 0)
      index = i;
  }
  if (index < 0) {
    if (count >= kMaxConsoles)
      return kNoHandle;
    index = count;
  }

  ConsoleEntry& entry = table.entries[index];
  entry.address.store(address, std::memory_order_release);
  for (auto& channels : entry.channelCount)
    channels.store(0, std::memory_order_relaxed);
  for (auto& buffer : entry.portBuffer)
    buffer.store(nullptr, std::memory_order_relaxed);
  clearPortStatistics(index);
  // Publishing the use count last makes the entry visible to the receiver only
  // once it is fully set up; the count grows after that for the same reason.
  entry.useCount.store(1);
  if (index == count)
    table.consoleCount.store(count + 1);
  if (priorUseCount)
    *priorUseCount = 0;

  if (linkHooks.openForConsole)
    linkHooks.openForConsole(address);
  acquireSockets();
  return index;
}

void disconnectConsole(int handle) {
  ConsoleEntry* entry = entryForHandle(handle);
  if (!entry || entry->useCount.load() <= 0)
    return;
  if (entry->useCount.fetch_sub(1) - 1 > 0)
    return;

  releaseSockets();
  if (linkHooks.close)
    linkHooks.close();
  // The entry is free now; a store the receiver began before it saw that must
  // end before the buffers go.
  int index = static_cast<int>(entry - table.entries);
  while (storingEntry.load() == index)
    platform::threadYield();
  freePortBuffers(*entry);
  for (auto& channels : entry->channelCount)
    channels.store(0, std::memory_order_relaxed);
}

void releaseEverything() {
  int count = table.consoleCount.load();
  for (int i = 0; i < count; ++i) {
    while (table.entries[i].useCount.load() > 0)
      disconnectConsole(i);
  }
  if (detection.detectCount.exchange(-1) >= 0)
    releaseSockets();
}

int portChannelCount(int handle, int port) {
  ConsoleEntry* entry = entryAndPort(handle, port);
  return entry ? entry->channelCount[port].load(std::memory_order_relaxed) : 0;
}

int portBuffer(int handle, int port, unsigned char** buffer) {
  ConsoleEntry* entry = entryAndPort(handle, port);
  LevelBuffer* levels = entry ? entry->portBuffer[port].load(std::memory_order_acquire) : nullptr;
  if (buffer)
    *buffer = levels ? levels->bytes() : nullptr;
  return entry ? entry->channelCount[port].load(std::memory_order_relaxed) : 0;
}

unsigned char channelLevel(int handle, int port, int channel) {
  ConsoleEntry* entry = entryAndPort(handle, port);
  if (!entry || channel < 0 || channel >= LevelBuffer::kLevels)
    return 0;
  LevelBuffer* levels = entry->portBuffer[port].load(std::memory_order_acquire);
  return levels ? levels->load(channel) : 0;
}

int channelLevels(int handle, int port, int first, unsigned char* destination, int maximum) {
  ConsoleEntry* entry = entryAndPort(handle, port);
  if (!entry || first < 0 || !destination)
    return 0;
  LevelBuffer* levels = entry->portBuffer[port].load(std::memory_order_acquire);
  if (!levels)
    return 0;
  int count = entry->channelCount[port].load(std::memory_order_relaxed) - first;
  if (maximum < count)
    count = maximum;
  if (count <= 0)
    return 0;
  levels->loadRange(first, destination, count);
  return count;
}

}  // namespace PV_CONFIGURATION
}  // namespace pv
