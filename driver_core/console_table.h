#pragma once
// The console table: the consoles bound by the host, their handles and their
// port buffers, and the list of senders heard during a detection. Shared by the
// host's thread and the receiver thread without locks; every field either
// thread reads while the other writes is atomic.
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

struct ConsoleTable {
  ConsoleEntry entries[kMaxConsoles];
  std::atomic<std::int32_t> consoleCount{0};  // entries ever taken; only grows
};

struct DetectionList {
  std::atomic<std::uint32_t> addresses[kMaxDetected]{};
  std::atomic<std::int32_t> detectCount{-1};  // -1 while no detection runs
};

ConsoleTable& consoleTable();
DetectionList& detectionList();

// What the full driver does when a console is newly bound or released to a use
// count of 0: move or close the console connection. Unset in the reduced driver.
struct ConsoleLinkHooks {
  void (*openForConsole)(std::uint32_t address) = nullptr;
  void (*close)() = nullptr;
};
void setConsoleLinkHooks(ConsoleLinkHooks hooks);

// Entry-point bodies.
int startDetect();
int continueDetect(int hostTag, DeviceList* list, unsigned detectProgress);
int connectConsole(const DeviceDescriptor* descriptor, int* priorUseCount);
void disconnectConsole(int handle);
int portChannelCount(int handle, int port);
int portBuffer(int handle, int port, unsigned char** buffer);
unsigned char channelLevel(int handle, int port, int channel);
int channelLevels(int handle, int port, int first, unsigned char* destination, int maximum);

// Releases every bound console and ends a running detection, dropping their
// socket references. Used when the library is unloaded.
void releaseEverything();

// Resets the table and detection to their start values (nothing bound).
void resetConsoleTable();

// The entry at the low 16 bits of a handle, or null when it is 20 or more.
ConsoleEntry* entryForHandle(int handle);

// For the receiver: the in-use entry for a sender, or -1.
int findBoundConsole(std::uint32_t address);

// The receiver announces the entry it is storing into (or -1 when done), so
// that a Disconnect that frees the entry waits for the store to finish.
void beginStore(int entry);
void endStore();

}  // namespace PV_CONFIGURATION
}  // namespace pv
