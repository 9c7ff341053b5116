/*
 * Keeps the console table shared by two threads. The host thread binds, publishes, unbinds and
 * retires entries and reads port levels; the receiver thread, through LevelStore and PortLevels,
 * finds bound entries, creates port buffers and collects detected senders. An entry becomes
 * visible to the receiver only when its use count turns positive, and its buffers are freed only
 * after the receiver's storingEntry_ announcement for that index has cleared. A detection runs
 * while detectCount_ is non-negative: the receiver writes a sender's slot before advancing the
 * count, and ending the detection swaps in -1.
 */
#include "driver_core/console_table.h"

#include <cstring>
#include <new>

#include "driver_core/driver_config.h"
#include "platform/ipv4_text.h"
#include "platform/thread.h"
#include "pvdriver/host_api.h"

namespace pv {
inline namespace PV_CONFIGURATION {
namespace {

// A linear scan by address, so appendDetected adds no address the host's list already holds.
bool listHolds(DeviceList* list, std::uint32_t address) {
  for (int n = 0; n < list->count; ++n) {
    if (descriptorAddress(*deviceRecord(list, n)) == address)
      return true;
  }
  return false;
}

// The record's address text must hold the longest text writeIpv4Text writes.
static_assert(sizeof(DeviceDescriptor::addressText) >= platform::kIpv4TextBytes);

// Fills the record at index list->count, then counts it; appendDetected adds at most kMaxDetected
// records per call.
void appendRecord(DeviceList* list, int hostTag, std::uint32_t address) {
  DeviceDescriptor* record = deviceRecord(list, list->count);
  record->hostTag = static_cast<std::uint16_t>(hostTag);
  std::memcpy(record->driverName, kDriverName, kDriverNameBytes);
  record->deviceLabel[0] = '\0';
  platform::writeIpv4Text(address, record->addressText);
  // The four address bytes are copied as the table stores them, in network order.
  std::memcpy(record->address, &address, 4);
  list->count += 1;
}

void freePortBuffers(ConsoleEntry& entry) {
  for (int p = 0; p < kPortCount; ++p) {
    // Exchanging in null means a later reset or retire of the same entry deletes nothing twice.
    delete entry.portBuffer[p].exchange(nullptr, std::memory_order_acq_rel);
  }
}

}  // namespace

ConsoleEntry* ConsoleTable::entryForHandle(int handle) {
  // Handles whose index is 20 or more give null, so every accessor below returns 0 for them.
  int index = pvHandleIndex(handle);
  return index < kMaxConsoles ? &entries_[index] : nullptr;
}

ConsoleEntry* ConsoleTable::boundEntry(int handle) {
  ConsoleEntry* entry = entryForHandle(handle);
  // A positive use count is what makes an entry bound; 0 means free.
  return entry && entry->useCount.load() > 0 ? entry : nullptr;
}

int ConsoleTable::boundIndex(int handle) {
  ConsoleEntry* entry = boundEntry(handle);
  return entry ? static_cast<int>(entry - entries_) : -1;
}

// Entry and port for a handle and port number, or null when either is out of range.
ConsoleEntry* ConsoleTable::entryAndPort(int handle, int port) {
  if (port < 0 || port >= kPortCount)
    return nullptr;
  return entryForHandle(handle);
}

void ConsoleTable::reset() {
  for (auto& entry : entries_) {
    freePortBuffers(entry);
    entry.useCount.store(0);
    entry.address.store(0);
    for (auto& count : entry.channelCount)
      count.store(0);
  }
  consoleCount_.store(0);
  // -1 means no detection runs.
  detectCount_.store(-1);
}

// A detection is one state however often it is started; a restarted
// detection starts a fresh list.
bool ConsoleTable::startDetection() {
  // The previous count decides: -1 gives true, a fresh detection for which the caller takes a
  // socket reference; 0 or more gives false, and the list restarts at 0.
  return detectCount_.exchange(0) < 0;
}

// Ending the detection first fixes the addresses to read: the receiver only
// appends while the count is not negative, and publishes an address before
// the count that covers it.
int ConsoleTable::endDetection() {
  // Returns the previous count, so -1 tells continueDetect that no detection ran and no socket
  // reference is dropped.
  return detectCount_.exchange(-1);
}

void ConsoleTable::appendDetected(DeviceList* list, int hostTag, int collected) const {
  // The cap holds even if a caller passes a larger count.
  for (int i = 0; i < collected && i < kMaxDetected; ++i) {
    std::uint32_t address = detected_[i].load(std::memory_order_relaxed);
    if (!listHolds(list, address))
      appendRecord(list, hostTag, address);
  }
}

Binding ConsoleTable::bind(std::uint32_t address) {
  Binding binding;
  int count = consoleCount_.load();
  for (int i = 0; i < count; ++i) {
    ConsoleEntry& entry = entries_[i];
    if (entry.useCount.load() > 0 && entry.address.load() == address) {
      // An existing user is shared: with 2 users, priorUseCount is 2 and the count becomes 3.
      binding.priorUseCount = entry.useCount.load();
      entry.useCount.fetch_add(1);
      binding.handle = i;
      return binding;
    }
  }

  // Otherwise the lowest free entry already taken is reused, else the next untaken index; with 20
  // taken and all bound, kNoHandle is returned.
  int index = -1;
  for (int i = 0; i < count && index < 0; ++i) {
    if (entries_[i].useCount.load() == 0)
      index = i;
  }
  if (index < 0) {
    if (count >= kMaxConsoles)
      return binding;
    index = count;
  }

  ConsoleEntry& entry = entries_[index];
  // The use count is still 0 here, so findBound and withBoundEntry skip this entry while it is
  // prepared.
  entry.address.store(address, std::memory_order_release);
  for (auto& channels : entry.channelCount)
    channels.store(0, std::memory_order_relaxed);
  for (auto& buffer : entry.portBuffer)
    buffer.store(nullptr, std::memory_order_relaxed);
  binding.handle = index;
  binding.newlyBound = true;
  return binding;
}

// Publishing the use count last makes the entry visible to the receiver only
// once it is fully set up (its statistics cleared included); the count grows
// after that for the same reason.
void ConsoleTable::publish(const Binding& binding) {
  if (!binding.newlyBound)
    return;
  entries_[binding.handle].useCount.store(1);
  // The count grows only when the handle is the next untaken index; reusing a lower entry leaves
  // it.
  if (binding.handle == consoleCount_.load())
    consoleCount_.store(binding.handle + 1);
}

Unbinding ConsoleTable::unbind(int handle) {
  ConsoleEntry* entry = entryForHandle(handle);
  if (!entry || entry->useCount.load() <= 0)
    return Unbinding::NotBound;
  // fetch_sub returns the old count: old 1 leaves 0 and NowFree, old 3 leaves 2 and StillBound.
  if (entry->useCount.fetch_sub(1) - 1 > 0)
    return Unbinding::StillBound;
  return Unbinding::NowFree;
}

// The entry is free now; a store the receiver began before it saw that must
// end before the buffers go.
void ConsoleTable::retire(int handle) {
  ConsoleEntry* entry = entryForHandle(handle);
  if (!entry)
    return;
  int index = static_cast<int>(entry - entries_);
  // The use count is already 0 and withBoundEntry rechecks it after announcing, so once this index
  // is no longer announced no store into it can follow.
  while (storingEntry_.load() == index)
    platform::threadYield();
  freePortBuffers(*entry);
  // Zeroed counts make the polling calls report 0 channels for the freed entry.
  for (auto& channels : entry->channelCount)
    channels.store(0, std::memory_order_relaxed);
}

int ConsoleTable::portChannelCount(int handle, int port) {
  ConsoleEntry* entry = entryAndPort(handle, port);
  return entry ? entry->channelCount[port].load(std::memory_order_relaxed) : 0;
}

int ConsoleTable::portBuffer(int handle, int port, unsigned char** buffer) {
  ConsoleEntry* entry = entryAndPort(handle, port);
  LevelBuffer* levels = entry ? entry->portBuffer[port].load(std::memory_order_acquire) : nullptr;
  // `buffer` may be null; the channel count is returned even when no buffer exists yet.
  if (buffer)
    *buffer = levels ? levels->bytes() : nullptr;
  return entry ? entry->channelCount[port].load(std::memory_order_relaxed) : 0;
}

unsigned char ConsoleTable::channelLevel(int handle, int port, int channel) {
  ConsoleEntry* entry = entryAndPort(handle, port);
  // The channel is bounded by the buffer's capacity, not by the port's channel count.
  if (!entry || channel < 0 || channel >= LevelBuffer::kLevels)
    return 0;
  LevelBuffer* levels = entry->portBuffer[port].load(std::memory_order_acquire);
  return levels ? levels->load(channel) : 0;
}

int ConsoleTable::channelLevels(int handle, int port, int first, unsigned char* destination,
                                int maximum) {
  ConsoleEntry* entry = entryAndPort(handle, port);
  if (!entry || first < 0 || !destination)
    return 0;
  LevelBuffer* levels = entry->portBuffer[port].load(std::memory_order_acquire);
  if (!levels)
    return 0;
  // With 512 channels, first 500 and maximum 100, count is 12; a first at or past the channel
  // count gives 0.
  int count = entry->channelCount[port].load(std::memory_order_relaxed) - first;
  if (maximum < count)
    count = maximum;
  if (count <= 0)
    return 0;
  levels->loadRange(first, destination, count);
  return count;
}

LevelBuffer* PortLevels::createBuffer(int port, int channels) {
  // On allocation failure nothing in the entry changes.
  auto* levels = new (std::nothrow) LevelBuffer;
  if (!levels)
    return nullptr;
  entry_.channelCount[port].store(channels, std::memory_order_relaxed);
  // The count is stored before the buffer is released, so a reader that acquires the buffer then
  // sees its count.
  entry_.portBuffer[port].store(levels, std::memory_order_release);
  return levels;
}

int LevelStore::findBound(std::uint32_t address) const {
  // The acquire pairs with publish() growing the count, so an entry counted here is fully
  // prepared.
  int count = table_->consoleCount_.load(std::memory_order_acquire);
  for (int i = 0; i < count && i < kMaxConsoles; ++i) {
    const ConsoleEntry& entry = table_->entries_[i];
    if (entry.useCount.load() > 0 && entry.address.load(std::memory_order_acquire) == address) {
      return i;
    }
  }
  return -1;
}

void LevelStore::beginStore(int entry) {
  // A sequentially consistent store, so the recheck of useCount that follows it and retire's load
  // of this field cannot both miss each other.
  table_->storingEntry_.store(entry);
}
void LevelStore::endStore() {
  // The release makes the buffer stores visible before retire sees -1 and frees them.
  table_->storingEntry_.store(-1, std::memory_order_release);
}

void LevelStore::collectSender(std::uint32_t sender) {
  std::atomic<std::int32_t>& detectCount = table_->detectCount_;
  int count = detectCount.load(std::memory_order_acquire);
  // Nothing is collected while no detection runs or once the list is full.
  if (count < 0 || count >= kMaxDetected)
    return;
  for (int i = 0; i < count; ++i) {
    if (table_->detected_[i].load(std::memory_order_relaxed) == sender)
      return;
  }
  // The slot is written before the count that covers it, as endDetection relies on.
  table_->detected_[count].store(sender, std::memory_order_relaxed);
  // Fails when the host ended or restarted the detection meanwhile; the
  // address is then simply not counted.
  detectCount.compare_exchange_strong(count, count + 1, std::memory_order_acq_rel);
}

}  // namespace PV_CONFIGURATION
}  // namespace pv
