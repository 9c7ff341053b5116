#pragma once
// The console table: the consoles bound by the host, their handles and their
// port buffers, and the list of senders heard during a detection. Shared by the
// host's thread and the receiver thread without locks; every field either
// thread reads while the other writes is atomic.
//
// The table is plain: binding, unbinding and detection only change the table
// and report what changed. Whoever calls them (connections.cpp) acts on that:
// the sockets, the port statistics and the console connection.
#include <atomic>
#include <cstdint>

#include "driver_core/device_list.h"
#include "driver_core/driver_config.h"
#include "driver_core/level_buffer.h"

namespace pv {
inline namespace PV_CONFIGURATION {

inline constexpr int kMaxConsoles = 20;
inline constexpr int kMaxDetected = 20;
inline constexpr std::uint16_t kNoHandle = PV_NO_HANDLE;
// The ContinueDetect that ends a detection appends at most this many records,
// and the host keeps room for them.
static_assert(kMaxDetected <= PV_DETECT_RECORD_ROOM);

struct ConsoleEntry {
  std::atomic<std::uint32_t> address{0};  // IPv4, network order
  std::atomic<std::int32_t> useCount{0};  // 0 = free
  std::atomic<std::int32_t> channelCount[kPortCount]{};
  std::atomic<LevelBuffer*> portBuffer[kPortCount]{};
};

// What a bind did. A console already bound gains a user; a console newly
// bound has a prepared entry that the receiver cannot see until publish().
struct Binding {
  int handle = kNoHandle;  // kNoHandle when refused (table full)
  int priorUseCount = 0;
  bool newlyBound = false;
};

// What an unbind did. An entry now free is no longer found by the receiver;
// its buffers go at retire().
enum class Unbinding { NotBound, StillBound, NowFree };

class ConsoleTable {
 public:
  // Shares the entry bound to `address`, or prepares a free one for it.
  Binding bind(std::uint32_t address);
  // Makes a prepared entry visible to the receiver.
  void publish(const Binding& binding);
  Unbinding unbind(int handle);
  // Frees a released entry's buffers once a store into it has ended.
  void retire(int handle);

  // Whether this starts a detection (one that runs goes on with a fresh list).
  bool startDetection();
  // Ends a detection: the number of senders it collected, or -1 when none ran.
  int endDetection();
  // Appends the first `collected` senders absent from `list` as its records.
  void appendDetected(DeviceList* list, int hostTag, int collected) const;

  // Back to the start values: nothing bound, no detection, buffers freed.
  void reset();

  // The entry at the low 16 bits of a handle, or null when it is 20 or more.
  ConsoleEntry* entryForHandle(int handle);
  // The bound entry at a handle, or null; its index, or -1.
  ConsoleEntry* boundEntry(int handle);
  int boundIndex(int handle);
  // Entries ever taken; only grows until reset().
  int entriesTaken() const { return consoleCount_.load(); }
  // Senders a running detection has collected so far, -1 while none runs.
  int detectedCount() const { return detectCount_.load(); }

  // The polling entry points' bodies.
  int portChannelCount(int handle, int port);
  int portBuffer(int handle, int port, unsigned char** buffer);
  unsigned char channelLevel(int handle, int port, int channel);
  int channelLevels(int handle, int port, int first, unsigned char* destination, int maximum);

 private:
  friend class LevelStore;
  ConsoleEntry* entryAndPort(int handle, int port);

  ConsoleEntry entries_[kMaxConsoles];
  std::atomic<std::int32_t> consoleCount_{0};  // entries ever taken; only grows
  std::atomic<std::uint32_t> detected_[kMaxDetected]{};
  std::atomic<std::int32_t> detectCount_{-1};  // -1 while no detection runs
  // The entry the receiver is storing into, or -1. Paired with useCount in a
  // store-then-load handshake on both sides (sequentially consistent), so that
  // a store and the release of its entry's buffers never overlap.
  std::atomic<int> storingEntry_{-1};
};

// One bound entry's ports, as the receiver may touch them while it has
// announced the entry: the buffer and channel count of each port, the buffer
// created by the port's first datagram.
class PortLevels {
 public:
  explicit PortLevels(ConsoleEntry& entry) : entry_(entry) {}
  LevelBuffer* buffer(int port) const {
    return entry_.portBuffer[port].load(std::memory_order_relaxed);
  }
  int channelCount(int port) const {
    return entry_.channelCount[port].load(std::memory_order_relaxed);
  }
  // The first non-empty datagram of a port allocates its buffer and sets its
  // channel count, the only place where that is set. Null when out of memory.
  LevelBuffer* createBuffer(int port, int channels);

 private:
  ConsoleEntry& entry_;
};

// The table as the receiver thread sees it: it finds the entry bound to a
// sender and stores into its ports, and collects senders during a detection.
// Nothing else of the table is reachable through it.
class LevelStore {
 public:
  explicit constexpr LevelStore(ConsoleTable& table) : table_(&table) {}

  // Runs `work(levels, entry)` for the entry bound to `sender`, announced to
  // an unbind that would free it, and only while it stays bound to that
  // sender. Nothing when no entry is bound to it.
  template <typename Work>
  void withBoundEntry(std::uint32_t sender, Work work) {
    int index = findBound(sender);
    if (index < 0)
      return;
    ConsoleEntry& entry = table_->entries_[index];
    beginStore(index);
    if (entry.useCount.load() > 0 && entry.address.load() == sender) {
      PortLevels levels(entry);
      work(levels, index);
    }
    endStore();
  }

  // Adds `sender` to a running detection's list, once.
  void collectSender(std::uint32_t sender);

 private:
  int findBound(std::uint32_t address) const;
  void beginStore(int entry);
  void endStore();

  ConsoleTable* table_;
};

}  // namespace PV_CONFIGURATION
}  // namespace pv
