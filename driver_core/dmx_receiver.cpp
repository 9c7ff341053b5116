#include "driver_core/dmx_receiver.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "driver_core/driver_config.h"
#include "platform/byte_order.h"
#include "platform/message_box.h"
#include "platform/options.h"
#include "platform/thread.h"
#include "platform/udp_socket.h"
#include "protocol/escape_code.h"

namespace pv {
inline namespace PV_CONFIGURATION {
namespace {

constexpr int kStartWaitMs = options::kReceiverStartMs;
constexpr int kStopWaitMs = options::kReceiverStopMs;
constexpr int kStopPollMs = options::kReceiverStopPollMs;
constexpr int kJoinWaitMs = options::kReceiverJoinMs;

}  // namespace

// One run of the receiver, from the first socket reference to the last. It
// owns its receive sockets and closes them itself as it leaves its loop, so
// that a thread that must be abandoned (never confirmed ended) still frees
// the ports, and a later run can never meet an earlier run's state.
struct SocketSet::Receiver {
  SocketSet* owner = nullptr;             // where its datagrams go
  std::atomic<std::int32_t> run{1};       // cleared by the host's thread to stop it
  std::atomic<std::int32_t> started{0};   // set as the thread enters its body
  std::atomic<std::int32_t> finished{0};  // set once it has left its loop, sockets closed
  platform::SocketHandle sockets[kPortCount];
  platform::ReadWaiter* waiter = nullptr;
  platform::Thread* thread = nullptr;
  unsigned char buffer[kReceiveBufferBytes];  // the thread's own
};

namespace {

using Receiver = SocketSet::Receiver;

void storePlain(PortLevels& entry, int port, unsigned length, const unsigned char* data,
                int count) {
  LevelBuffer* levels = entry.buffer(port);
  if (length > 0 && !levels) {
    int channels = length > LevelBuffer::kLevels ? LevelBuffer::kLevels : static_cast<int>(length);
    levels = entry.createBuffer(port, channels);
  }
  if (levels)
    levels->storeFromStart(data, count);  // bytes beyond keep what they held
}

// An encoded frame is a whole universe: its runs are channels at level 0, and
// so is every channel from its decoded end up to the port's channel count (an
// encoder leaves trailing zeros out). Its first datagram gives the port the
// decoded channel count, one universe at least and 1000 at most.
void storeEncoded(PortLevels& entry, int port, unsigned length, const unsigned char* data,
                  int count) {
  LevelBuffer* levels = entry.buffer(port);
  unsigned char decoded[LevelBuffer::kLevels] = {};
  if (levels)
    levels->loadRange(0, decoded, LevelBuffer::kLevels);
  int decodedEnd = decodeEscapes(decoded, LevelBuffer::kLevels, data, count);
  if (length > 0 && !levels) {
    int channels = std::clamp(decodedEnd, kMinEncodedChannels, LevelBuffer::kLevels);
    levels = entry.createBuffer(port, channels);
  }
  if (!levels)
    return;
  int channels = entry.channelCount(port);
  int stored = std::min(std::max(decodedEnd, channels), LevelBuffer::kLevels);
  if (decodedEnd < stored)
    std::memset(decoded + decodedEnd, 0, static_cast<std::size_t>(stored - decodedEnd));
  levels->storeFromStart(decoded, stored);
}

void storeLevels(PortLevels& entry, int port, const unsigned char* datagram, int size) {
  unsigned length = readLe16(datagram + kLengthOffset);
  // Only the bytes that arrived are data: a length field beyond them never
  // brings stale receive-buffer content into the levels.
  int count =
      std::min({static_cast<int>(length), LevelBuffer::kLevels, size - kDatagramHeaderBytes});
  const unsigned char* data = datagram + kDatagramHeaderBytes;
  if (kDecodesEscapes && datagram[kEncodingOffset] == kEncodedData)
    storeEncoded(entry, port, length, data, count);
  else
    storePlain(entry, port, length, data, count);
}

DatagramVerdict verdictOf(const unsigned char* datagram, int size) {
  if (size < kDatagramHeaderBytes)
    return DatagramVerdict::TooShort;
  if (datagram[kFirstZeroOffset] != 0 || datagram[kSecondZeroOffset] != 0)
    return DatagramVerdict::HeaderNotZero;
  return DatagramVerdict::Stored;
}

void closeSockets(platform::SocketHandle (&sockets)[kPortCount]) {
  for (auto& socket : sockets) {
    platform::socketClose(socket);
    socket = platform::kNoSocket;
  }
}

// One wait on all receive sockets, then one datagram from each readable one,
// in port order.
void receivePass(Receiver& r) {
  std::uint32_t ready = 0;
  bool woken = false;
  if (platform::readWaiterWait(r.waiter, r.sockets, kPortCount, ready, woken) != 0 || woken)
    return;
  for (int p = 0; p < kPortCount; ++p) {
    if (!(ready & (1u << p)))
      continue;
    std::uint32_t sender = 0;
    int size = 0;
    int error = platform::udpReceiveFrom(r.sockets[p], r.buffer, kReceiveBufferBytes, size, sender);
    if (error == 0 && size > 0)
      r.owner->handleDatagram(p, r.buffer, size, sender);
    else if (error == 0)
      r.owner->countRefusedReceive(p, sender, DatagramVerdict::TooShort);
    else if (platform::isDatagramTooLongError(error))
      r.owner->countRefusedReceive(p, sender, DatagramVerdict::TooLong);
  }
}

void receiverThread(void* raw) {
  auto& r = *static_cast<Receiver*>(raw);
  r.started.store(1);
  while (r.run.load() != 0) {
    try {
      receivePass(r);
    } catch (...) {
      // Nothing in a pass throws; should it ever, the datagram is lost, not the host.
    }
  }
  closeSockets(r.sockets);
  r.finished.store(1);
}

// Opens the receive sockets. A port that another program holds stays closed
// (the other ports work), is named in `missing` and has its bit set in the
// result.
std::uint32_t openReceiveSockets(platform::SocketHandle (&sockets)[kPortCount],
                                 std::string& missing) {
  std::uint32_t busy = 0;
  for (int p = 0; p < kPortCount; ++p) {
    auto udpPort = static_cast<std::uint16_t>(kFirstDmxPort + p);
    if (platform::udpOpenBound(0, udpPort, sockets[p]) != 0) {
      missing += (missing.empty() ? "" : ", ") + std::to_string(udpPort);
      busy |= 1u << p;
    }
  }
  return busy;
}

// Waits at most `limitMs` for `flag`, calling `nudge` before each look.
template <typename Nudge>
bool waitForFlag(const std::atomic<std::int32_t>& flag, int limitMs, Nudge nudge) {
  for (int waited = 0;; waited += kStopPollMs) {
    nudge();
    if (flag.load() != 0)
      return true;
    if (waited >= limitMs)
      return false;
    platform::threadSleep(kStopPollMs);
  }
}

void destroyReceiver(Receiver* r) {
  closeSockets(r->sockets);
  platform::readWaiterDestroy(r->waiter);
  delete r;
}

// A receiver abandoned at an earlier unload lets go of its ports once it can
// run again; a new run gives it that chance first.
void settleAbandoned(Receiver*& abandoned) {
  if (!abandoned)
    return;
  waitForFlag(abandoned->finished, kStopWaitMs, [] {});
  abandoned = nullptr;  // it stays allocated: its thread may still read it
}

// Opens the sockets and starts the thread, and waits until the thread runs
// its body: a thread still waiting to start (for the Windows loader lock)
// when the library is unloaded could otherwise never be stopped.
Receiver* startReceiver(SocketSet& owner, std::uint32_t& busy, std::string& missing) {
  auto* r = new (std::nothrow) Receiver;
  if (!r)
    return nullptr;
  r->owner = &owner;
  busy = openReceiveSockets(r->sockets, missing);
  if (platform::readWaiterCreate(r->waiter) == 0)
    platform::threadStart(receiverThread, r, r->thread);
  if (!r->thread) {
    destroyReceiver(r);
    return nullptr;
  }
  waitForFlag(r->started, kStartWaitMs, [] {});
  return r;
}

// Tells the receiver to stop, wakes it until it has left its loop (bounded),
// and frees it once its thread has ended, or at an unload (under the Windows
// loader lock, where no thread can end) once it runs no code of the library
// any more. A receiver not confirmed so is abandoned: its module pins itself.
bool stopReceiver(Receiver* r, bool unloading, Receiver*& abandoned) {
  r->run.store(0);
  if (!unloading || r->started.load() != 0)
    waitForFlag(r->finished, kStopWaitMs, [r] { platform::readWaiterWake(r->waiter); });
  bool ended =
      (unloading ? platform::threadJoinAtUnload(r->thread, r->finished.load() != 0, kStopWaitMs)
                 : platform::threadJoin(r->thread, kJoinWaitMs)) == 0;
  if (ended) {
    destroyReceiver(r);
    return true;
  }
  platform::threadAbandon(r->thread);
  abandoned = r;
  return false;
}

}  // namespace

void SocketSet::showPortConflict(const char* missing) {
  if (!kShowsPortConflicts || !*missing || conflictShown_)
    return;
  conflictShown_ = true;
  std::string text = std::string("DMX reception: UDP port(s) ") + missing +
                     " could not be opened, most likely because another program uses them. "
                     "The DMX ports received on them stay without levels.";
  platform::messageBoxShow(nullptr, text.c_str());
}

// Stops the receiver and closes the send socket; false when the receiver was
// abandoned.
bool SocketSet::closeEverything(bool unloading) {
  bool ended = true;
  busyPorts_.store(0);
  if (receiver_)
    ended = stopReceiver(receiver_, unloading, abandoned_);
  receiver_ = nullptr;
  platform::socketClose(sendSocket_);
  sendSocket_ = platform::kNoSocket;
  return ended;
}

void SocketSet::handleDatagram(int port, const unsigned char* datagram, int size,
                               std::uint32_t sender) {
  DatagramVerdict verdict = verdictOf(datagram, size);
  levels_.withBoundEntry(sender, [&](PortLevels& entry, int index) {
    if (verdict == DatagramVerdict::Stored)
      storeLevels(entry, port, datagram, size);
    statistics_->count(index, port, verdict);
  });
  levels_.collectSender(sender);
}

// Like a failed receive, an empty or oversized datagram names no console to
// a detection.
void SocketSet::countRefusedReceive(int port, std::uint32_t sender, DatagramVerdict verdict) {
  levels_.withBoundEntry(sender,
                         [&](PortLevels&, int index) { statistics_->count(index, port, verdict); });
}

// The socket state is complete (sockets, thread, count) before the user sees
// anything: the box runs a message loop on the host's thread, and a host
// that calls back into the driver from it must find consistent counts.
void SocketSet::acquire() {
  std::string missing;
  if (socketUsers_.load() == 0) {
    settleAbandoned(abandoned_);
    std::uint32_t busy = 0;
    receiver_ = startReceiver(*this, busy, missing);
    busyPorts_.store(busy);
    platform::udpOpen(sendSocket_);  // kNoSocket when it fails; MIDI then sends nothing
  }
  socketUsers_.fetch_add(1);
  showPortConflict(missing.c_str());
}

void SocketSet::release() {
  std::int32_t users = socketUsers_.load();
  do {
    if (users <= 0)
      return;
  } while (!socketUsers_.compare_exchange_weak(users, users - 1));
  if (users == 1)
    closeEverything(false);
}

bool SocketSet::shutDown() {
  socketUsers_.store(0);
  return closeEverything(true);
}

void SocketSet::reset() {
  socketUsers_.store(0);
  busyPorts_.store(0);
  receiver_ = nullptr;
  conflictShown_ = false;
}

bool SocketSet::portBusy(int port) const {
  return port >= 0 && port < kPortCount && (busyPorts_.load() & (1u << port)) != 0;
}

}  // namespace PV_CONFIGURATION
}  // namespace pv
