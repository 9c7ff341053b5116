#include "driver_core/dmx_receiver.h"

#include <atomic>
#include <new>
#include <string>

#include "driver_core/console_table.h"
#include "driver_core/driver_config.h"
#include "driver_core/escape_code.h"
#include "platform/message_box.h"
#include "platform/thread.h"
#include "platform/udp_socket.h"

namespace pv {
namespace {

std::atomic<std::int32_t> socketUsers{0};
std::atomic<std::int32_t> receiverRun{0};
std::atomic<std::int32_t> receiverAlive{0};

platform::SocketHandle receiveSockets[kPortCount];
platform::ReadWaiter* waiter = nullptr;
platform::Thread* receiver = nullptr;
SendSide sendState;
unsigned char receiveBuffer[kReceiveBufferBytes];  // the receiver thread's own

unsigned readLength(const unsigned char* datagram) {
  return datagram[6] | (datagram[7] << 8);
}

void storeLevels(ConsoleEntry& entry, int port, const unsigned char* datagram, int size) {
  unsigned length = readLength(datagram);
  LevelBuffer* levels = entry.portBuffer[port].load(std::memory_order_relaxed);
  if (length > 0 && !levels) {
    levels = new (std::nothrow) LevelBuffer;
    if (!levels)
      return;
    // The channel count is set once, from the port's first non-empty datagram.
    int channels = length > LevelBuffer::kLevels ? LevelBuffer::kLevels : static_cast<int>(length);
    entry.channelCount[port].store(channels, std::memory_order_relaxed);
    entry.portBuffer[port].store(levels, std::memory_order_release);
  }
  if (!levels)
    return;

  // Only the bytes that arrived are data: a length field beyond them never
  // brings stale receive-buffer content into the levels.
  int dataBytes = size - kDatagramHeaderBytes;
  int count = static_cast<int>(length);
  if (count > LevelBuffer::kLevels)
    count = LevelBuffer::kLevels;
  if (count > dataBytes)
    count = dataBytes;
  const unsigned char* data = datagram + kDatagramHeaderBytes;

  if (kDecodesEscapes && datagram[5] == 1) {
    unsigned char decoded[LevelBuffer::kLevels];
    levels->loadRange(0, decoded, LevelBuffer::kLevels);
    decodeEscapes(decoded, LevelBuffer::kLevels, data, count);
    levels->storeFromStart(decoded, LevelBuffer::kLevels);
  } else {
    levels->storeFromStart(data, count);
  }
}

void collectSender(std::uint32_t sender) {
  DetectionList& list = detectionList();
  int count = list.detectCount.load(std::memory_order_acquire);
  if (count < 0 || count >= kMaxDetected)
    return;
  for (int i = 0; i < count; ++i) {
    if (list.addresses[i].load(std::memory_order_relaxed) == sender)
      return;
  }
  list.addresses[count].store(sender, std::memory_order_relaxed);
  // Fails when the host ended or restarted the detection meanwhile; the
  // address is then simply not counted.
  list.detectCount.compare_exchange_strong(count, count + 1, std::memory_order_acq_rel);
}

void receiverThread(void*) {
  receiverAlive.store(1);
  while (receiverRun.load() != 0) {
    std::uint32_t ready = 0;
    if (!platform::readWaiterWait(waiter, receiveSockets, kPortCount, &ready))
      continue;
    for (int p = 0; p < kPortCount; ++p) {
      if (!(ready & (1u << p)))
        continue;
      std::uint32_t sender = 0;
      int size =
          platform::udpReceiveFrom(receiveSockets[p], receiveBuffer, kReceiveBufferBytes, &sender);
      if (size <= 0)
        continue;
      handleDatagram(p, receiveBuffer, size, sender);
    }
  }
  receiverAlive.store(0);
}

void prepareSendSide() {
  if constexpr (kHasAutoFocus) {
    unsigned char* h = sendState.focusHeader;
    h[0] = kFocusPort & 0xFF;
    h[1] = kFocusPort >> 8;
    h[2] = h[3] = h[4] = h[8] = h[23] = 0;
    h[10] = 255;
  }
}

// Opens the receive sockets. A port that another program holds stays closed
// (the other ports work); the full driver tells the user which ones.
void openReceiveSockets() {
  std::string missing;
  for (int p = 0; p < kPortCount; ++p) {
    auto udpPort = static_cast<std::uint16_t>(kFirstDmxPort + p);
    receiveSockets[p] = platform::udpOpenBound(0, udpPort);
    if (receiveSockets[p] == platform::kNoSocket) {
      missing += (missing.empty() ? "" : ", ") + std::to_string(udpPort);
    }
  }
  if (kShowsPortConflicts && !missing.empty()) {
    std::string text = "DMX reception: UDP port(s) " + missing +
                       " could not be opened, most likely because another program uses them. "
                       "The DMX ports received on them stay without levels.";
    platform::messageBoxShow(nullptr, text.c_str());
  }
}

}  // namespace

SendSide& sendSide() {
  return sendState;
}

void handleDatagram(int port, const unsigned char* datagram, int size, std::uint32_t sender) {
  if (size >= kDatagramHeaderBytes && datagram[4] == 0 && datagram[23] == 0) {
    int index = findBoundConsole(sender);
    if (index >= 0) {
      ConsoleEntry& entry = consoleTable().entries[index];
      beginStore(index);
      if (entry.useCount.load() > 0 && entry.address.load() == sender) {
        storeLevels(entry, port, datagram, size);
      }
      endStore();
    }
  }
  collectSender(sender);
}

void acquireSockets() {
  if (socketUsers.load() == 0) {
    openReceiveSockets();
    waiter = platform::readWaiterCreate();
    receiverRun.store(1);
    // Alive from here, so that a release racing the thread's start still waits for it.
    receiverAlive.store(1);
    receiver = waiter ? platform::threadStart(receiverThread, nullptr) : nullptr;
    if (!receiver)
      receiverAlive.store(0);
    sendState.socket = platform::udpOpen();
  }
  socketUsers.fetch_add(1);
  prepareSendSide();
}

void releaseSockets() {
  if (socketUsers.fetch_sub(1) - 1 != 0)
    return;
  // Wake the receiver out of its wait, stop it, and only then close the
  // sockets it was waiting on, so it never touches a closed descriptor.
  platform::readWaiterWake(waiter);
  receiverRun.store(0);
  while (receiverAlive.load() != 0)
    platform::threadYield();
  platform::threadRelease(receiver);
  receiver = nullptr;
  for (auto& socket : receiveSockets) {
    platform::socketClose(socket);
    socket = platform::kNoSocket;
  }
  platform::readWaiterDestroy(waiter);
  waiter = nullptr;
  platform::socketClose(sendState.socket);
  sendState.socket = platform::kNoSocket;
}

void resetReceiverState() {
  socketUsers.store(0);
  receiverRun.store(0);
  receiverAlive.store(0);
}

bool receiverRunning() {
  return receiverAlive.load() != 0;
}

}  // namespace pv
