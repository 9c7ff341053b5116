// A driver's core built inside the test process (once per configuration):
// binding, detection, datagrams fed straight to the receiver's handler, levels
// and port statistics read back, and a seeded random walk against a model of
// the table. The sockets are real (the first reference opens them), so the
// program runs in a network namespace of its own where nothing else sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "driver_core/connections.h"
#include "driver_core/library_state.h"
#include "support/loopback.h"
#include "support/published_values.h"
#include "support/test_seed.h"

namespace pv {
bool driverUsable() {
  return true;
}
}  // namespace pv

namespace pvtest {
namespace {

using Bytes = std::vector<unsigned char>;
constexpr int kPorts = pv::kPortCount;
static_assert(kPorts == (pv::kReducedDriver ? kDorvatineValues : kHalcynValues).ports,
              "the core built here has the ports its driver tells the host of");

constexpr std::uint32_t address(int last) {  // 127.0.0.last, network order
  return 0x0000007Fu | (std::uint32_t(last) << 24);
}

DeviceDescriptor descriptorFor(std::uint32_t ip) {
  DeviceDescriptor d{};
  std::memcpy(d.driverName, kDriverName, kDriverNameBytes);
  std::memcpy(d.address, &ip, 4);
  return d;
}

// A DMX datagram as a console forms it: byte 5 the encoding, bytes 6-7 the
// data length (little-endian), bytes 4 and 23 zero, the data after byte 24.
Bytes datagram(const Bytes& data, int length = -1, int encoding = 0) {
  Bytes d(24 + data.size(), 0);
  if (length < 0)
    length = static_cast<int>(data.size());
  d[5] = static_cast<unsigned char>(encoding);
  d[6] = static_cast<unsigned char>(length & 0xFF);
  d[7] = static_cast<unsigned char>(length >> 8);
  for (std::size_t i = 0; i < data.size(); ++i)
    d[24 + i] = data[i];
  return d;
}

Bytes levels(int count, int seed) {
  Bytes b(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(seed + 7 * i);
  return b;
}

PvPortStatistics statisticsRecord(std::uint32_t size = sizeof(PvPortStatistics)) {
  PvPortStatistics record{};
  record.size = size;
  return record;
}

class Core : public ::testing::Test {
 protected:
  ~Core() override { pv::coreExit(false, core()); }

  pv::DriverCore& core() { return *core_; }

  int bind(std::uint32_t ip, int* prior = nullptr) {
    DeviceDescriptor d = descriptorFor(ip);
    return pv::connectConsole(core(), &d, prior);
  }
  void unbind(int handle) { pv::disconnectConsole(core(), handle); }
  void send(std::uint32_t from, int port, const Bytes& d) {
    core().sockets.handleDatagram(port, d.data(), static_cast<int>(d.size()), from);
  }
  Bytes read(int handle, int port) {
    Bytes out(1000);
    int n = core().table.channelLevels(handle, port, 0, out.data(), 1000);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  PvPortStatistics statistics(int handle, int port) {
    PvPortStatistics record = statisticsRecord();
    EXPECT_EQ(pv::readPortStatistics(core(), handle, port, &record), 1);
    return record;
  }
  // Refused, the host's record keeps every byte.
  bool refusesStatistics(int handle, int port) {
    PvPortStatistics record = statisticsRecord();
    record.stored = 77;
    return pv::readPortStatistics(core(), handle, port, &record) == 0 && record.stored == 77 &&
           record.size == sizeof record;
  }
  // Ends the running detection into a fresh host list.
  HostDeviceList endDetection(int hostTag = 9) {
    HostDeviceList list;
    EXPECT_EQ(pv::continueDetect(core(), hostTag, list.list(), 11), 1);
    return list;
  }

 private:
  std::unique_ptr<pv::DriverCore> core_ = std::make_unique<pv::DriverCore>();
};

TEST_F(Core, BindsTwentyConsolesSharesHandlesAndReusesTheLowestFreeEntry) {
  std::vector<int> handles;
  for (int i = 0; i < 20; ++i) {
    int prior = -1;
    handles.push_back(bind(address(10 + i), &prior));
    EXPECT_EQ(handles.back(), i);
    EXPECT_EQ(prior, 0);
  }
  EXPECT_EQ(bind(address(99)), PV_NO_HANDLE);  // table full
  int prior = -1;
  EXPECT_EQ(bind(address(15), &prior), 5);
  EXPECT_EQ(prior, 1);
  EXPECT_EQ(bind(address(15), &prior), 5);
  EXPECT_EQ(prior, 2);
  EXPECT_TRUE(core().sockets.receiverRunning());

  unbind(7);
  unbind(3);
  EXPECT_EQ(bind(address(98)), 3);
  EXPECT_EQ(bind(address(97)), 7);
  for (int i = 0; i < 3; ++i)
    unbind(5);  // three users of one console
  EXPECT_EQ(core().table.boundEntry(5), nullptr);
  unbind(5);  // one too many changes nothing
  EXPECT_EQ(bind(address(96)), 5);
  pv::releaseEverything(core());
  EXPECT_FALSE(core().sockets.receiverRunning());
  EXPECT_EQ(bind(address(95)), 0);
}

TEST_F(Core, RefusesForeignAndMissingDescriptorsAndIgnoresTheHandlesUpperBits) {
  // Another driver's name, or ours without its terminating zero.
  for (int at : {0, 3, 17, 18}) {
    DeviceDescriptor foreign = descriptorFor(address(2));
    foreign.driverName[at] = 'x';
    EXPECT_EQ(pv::connectConsole(core(), &foreign, nullptr), PV_NO_HANDLE) << at;
  }
  EXPECT_EQ(pv::connectConsole(core(), nullptr, nullptr), PV_NO_HANDLE);
  EXPECT_FALSE(core().sockets.receiverRunning());

  int h = bind(address(2));
  send(address(2), 3, datagram(levels(10, 1)));
  int high = h | 0x7ABC0000;
  EXPECT_EQ(core().table.portChannelCount(high, 3), 10);
  EXPECT_EQ(core().table.channelLevel(high, 3, 9), levels(10, 1)[9]);
  EXPECT_EQ(read(high, 3), levels(10, 1));
  unsigned char* buffer = nullptr;
  EXPECT_EQ(core().table.portBuffer(high, 3, &buffer), 10);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(statistics(high, 3).stored, 1u);
  unbind(high);
  EXPECT_FALSE(core().sockets.receiverRunning());
  // Out of range: handle index 20 and beyond, ports beyond 15 and negative.
  for (int handle : {20, 0xFFFF, -1}) {
    EXPECT_EQ(core().table.portChannelCount(handle, 0), 0);
    EXPECT_EQ(core().table.channelLevel(handle, 0, 0), 0);
    EXPECT_TRUE(refusesStatistics(handle, 0)) << handle;
    unbind(handle);
  }
  h = bind(address(2));
  for (int port : {-1, kPorts}) {
    EXPECT_EQ(core().table.portChannelCount(h, port), 0);
    EXPECT_EQ(core().table.portBuffer(h, port, &buffer), 0);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_TRUE(refusesStatistics(h, port)) << port;
  }
}

TEST_F(Core, TheFirstDatagramSetsTheChannelCountAndLaterOnesKeepTheBytesBeyond) {
  int h = bind(address(3));
  send(address(3), 0, datagram({}, 0));  // empty: no buffer yet
  EXPECT_EQ(core().table.portChannelCount(h, 0), 0);
  EXPECT_EQ(read(h, 0), Bytes{});
  send(address(3), 0, datagram(levels(100, 5)));
  send(address(3), 0, datagram(Bytes(40, 0xAA)));
  Bytes expected = levels(100, 5);
  std::fill(expected.begin(), expected.begin() + 40, 0xAA);
  EXPECT_EQ(read(h, 0), expected);
  EXPECT_EQ(core().table.portChannelCount(h, 0), 100);  // the first datagram's
  Bytes longer = levels(600, 2);
  send(address(3), 0, datagram(longer));  // the count stays
  EXPECT_EQ(core().table.portChannelCount(h, 0), 100);
  EXPECT_EQ(read(h, 0), Bytes(longer.begin(), longer.begin() + 100));
  EXPECT_EQ(core().table.channelLevel(h, 0, 599), longer[599]);

  // A length beyond the bytes that arrived stores only those; over 1000
  // counts as 1000.
  send(address(3), 1, datagram(levels(10, 3), 700));
  EXPECT_EQ(core().table.portChannelCount(h, 1), 700);
  Bytes arrived = levels(10, 3);
  arrived.resize(700);
  EXPECT_EQ(read(h, 1), arrived);
  send(address(3), 2, datagram(levels(1000, 4), 5000));
  EXPECT_EQ(core().table.portChannelCount(h, 2), 1000);
  EXPECT_EQ(read(h, 2), levels(1000, 4));

  // GetChannels: what remains of the channel count from `first`, at most
  // `maximum`; when it copies nothing it writes nothing.
  Bytes held = read(h, 0);
  unsigned char out[8] = {};
  EXPECT_EQ(core().table.channelLevels(h, 0, 97, out, 8), 3);
  EXPECT_EQ(Bytes(out, out + 3), Bytes(held.begin() + 97, held.end()));
  EXPECT_EQ(core().table.channelLevels(h, 0, 3, out, 4), 4);
  EXPECT_EQ(Bytes(out, out + 4), Bytes(held.begin() + 3, held.begin() + 7));
  Bytes before(out, out + 8);
  for (auto [first, maximum] : {std::pair{100, 8}, {200, 8}, {-1, 8}, {3, 0}, {0, -5}})
    EXPECT_EQ(core().table.channelLevels(h, 0, first, out, maximum), 0) << first << " " << maximum;
  EXPECT_EQ(Bytes(out, out + 8), before);
  EXPECT_EQ(core().table.channelLevels(h, 0, 0, nullptr, 8), 0);

  // Strangers store nothing; a rebind starts without buffers.
  send(address(4), 5, datagram(levels(10, 1)));
  EXPECT_EQ(core().table.portChannelCount(h, 5), 0);
  unbind(h);
  h = bind(address(3));
  for (int port = 0; port < kPorts; ++port)
    EXPECT_EQ(core().table.portChannelCount(h, port), 0) << port;
}

TEST_F(Core, AnEncodedFrameIsWholeAndItsFirstGivesOneUniverseToAThousandChannels) {
  int h = bind(address(5));
  if constexpr (!pv::kDecodesEscapes) {  // the reduced driver stores the bytes as they came
    send(address(5), 0, datagram({0x11, 0xFE, 3, 0xFE, 0xFF}, -1, 1));
    EXPECT_EQ(read(h, 0), (Bytes{0x11, 0xFE, 3, 0xFE, 0xFF}));
    return;
  }
  // 0x11, a run of 3, 0xFE as a literal: decoded end 5, count raised to 512.
  send(address(5), 0, datagram({0x11, 0xFE, 3, 0xFE, 0xFF}, -1, 1));
  EXPECT_EQ(core().table.portChannelCount(h, 0), 512);
  Bytes frame = read(h, 0);
  ASSERT_EQ(frame.size(), 512u);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 6), (Bytes{0x11, 0, 0, 0, 0xFE, 0}));
  // Over what the port held, a run writes level 0, and so does the rest of
  // the count beyond the decoded end.
  send(address(5), 0, datagram(Bytes(512, 9)));
  send(address(5), 0, datagram({0x01, 0xFE, 3, 0x02}, -1, 1));
  auto dark = [](std::size_t size, std::initializer_list<std::pair<int, int>> lit) {
    Bytes b(size, 0);
    for (auto [channel, level] : lit)
      b[static_cast<std::size_t>(channel)] = static_cast<unsigned char>(level);
    return b;
  };
  EXPECT_EQ(read(h, 0), dark(512, {{0, 1}, {4, 2}}));
  // 0xFE 0x01 n: a run of n + 255. Plain data after it keeps what lies beyond.
  send(address(5), 0, datagram({0xFE, 0x01, 0x02, 0x08}, -1, 1));
  EXPECT_EQ(read(h, 0), dark(512, {{257, 8}}));
  send(address(5), 0, datagram({9}));
  EXPECT_EQ(read(h, 0), dark(512, {{0, 9}, {257, 8}}));
  // Runs of 510 and 189, then a level: a first frame of 700 channels; two
  // runs of 510 reach beyond 1000: count 1000.
  send(address(5), 2, datagram({0xFE, 0x01, 0xFF, 0xFE, 0xBD, 0x05}, -1, 1));
  EXPECT_EQ(read(h, 2), dark(700, {{699, 5}}));
  send(address(5), 1, datagram({0xFE, 0x01, 0xFF, 0xFE, 0x01, 0xFF, 7}, -1, 1));
  EXPECT_EQ(core().table.portChannelCount(h, 1), 1000);
  EXPECT_EQ(read(h, 1), Bytes(1000, 0));
}

TEST_F(Core, PortStatisticsCountEveryVerdictPerPortAndStartAfreshAtEachBind) {
  int h = bind(address(6));
  int other = bind(address(7));
  PvPortStatistics before = statistics(h, 4);
  EXPECT_EQ(before.size, sizeof(PvPortStatistics));
  EXPECT_EQ(before.stored, 0u);
  EXPECT_EQ(before.msSinceStored, PV_NEVER_STORED);
  EXPECT_EQ(before.portState, PV_PORT_OPEN);

  send(address(6), 4, datagram(levels(30, 1)));
  auto lastStored = std::chrono::steady_clock::now();
  send(address(6), 4, datagram(levels(30, 1)));
  send(address(6), 4, Bytes(23, 0));  // shorter than the header
  Bytes header = datagram(Bytes(4, 0xEE));
  header[4] = 1;
  send(address(6), 4, header);
  header[4] = 0;
  header[23] = 2;
  send(address(6), 4, header);
  core().sockets.countRefusedReceive(4, address(6), pv::DatagramVerdict::TooLong);
  core().sockets.countRefusedReceive(4, address(6), pv::DatagramVerdict::TooShort);
  core().sockets.countRefusedReceive(4, address(8), pv::DatagramVerdict::TooLong);  // stranger

  PvPortStatistics s = statistics(h, 4);
  EXPECT_EQ(s.stored, 2u);
  EXPECT_EQ(s.refusedShort, 2u);
  EXPECT_EQ(s.refusedHeader, 2u);
  EXPECT_EQ(s.refusedLong, 1u);
  EXPECT_EQ(s.channelCount, 30);
  // In milliseconds, no older than the last stored datagram.
  auto since =
      std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastStored);
  EXPECT_LE(s.msSinceStored, static_cast<std::uint32_t>(since.count()) + 1);
  EXPECT_EQ(statistics(h, 5).stored, 0u);      // per port
  EXPECT_EQ(statistics(other, 4).stored, 0u);  // per console
  EXPECT_EQ(read(h, 4), levels(30, 1));        // refused ones stored nothing

  // The host's record: too small is refused untouched, a small one gets its
  // fields only, a larger one the driver's.
  PvPortStatistics small = statisticsRecord(7);
  small.stored = 1234;
  EXPECT_EQ(pv::readPortStatistics(core(), h, 4, &small), 0);
  EXPECT_EQ(small.stored, 1234u);
  unsigned char bytes[64];
  for (std::uint32_t known : {std::uint32_t{PV_PORT_STATISTICS_MIN_SIZE}, 12u}) {
    std::memset(bytes, 0xEE, sizeof bytes);
    std::memcpy(bytes, &known, 4);
    EXPECT_EQ(pv::readPortStatistics(core(), h, 4, reinterpret_cast<PvPortStatistics*>(bytes)), 1);
    std::uint32_t got[3];
    std::memcpy(got, bytes, 12);
    EXPECT_EQ(got[0], known);
    EXPECT_EQ(got[1], 2u);                            // stored
    EXPECT_EQ(got[2], known > 8 ? 2u : 0xEEEEEEEEu);  // refusedShort, or untouched
    EXPECT_EQ(bytes[known], 0xEE);
  }
  std::uint32_t size = 64;
  std::memcpy(bytes, &size, 4);
  EXPECT_EQ(pv::readPortStatistics(core(), h, 4, reinterpret_cast<PvPortStatistics*>(bytes)), 1);
  std::memcpy(&size, bytes, 4);
  EXPECT_EQ(size, sizeof(PvPortStatistics));
  EXPECT_EQ(bytes[sizeof(PvPortStatistics)], 0xEE);
  EXPECT_EQ(pv::readPortStatistics(core(), h, 4, nullptr), 0);

  unbind(h);
  EXPECT_TRUE(refusesStatistics(h, 4));
  EXPECT_EQ(bind(address(9)), h);
  s = statistics(h, 4);
  EXPECT_EQ(s.stored + s.refusedShort + s.refusedHeader + s.refusedLong, 0u);
}

TEST_F(Core, DetectionCollectsTwentySendersOnceEachInOrderAndHoldsOneReference) {
  EXPECT_EQ(pv::continueDetect(core(), 1, nullptr, 11), 1);  // none running
  EXPECT_EQ(pv::startDetect(core()), 0);
  EXPECT_EQ(pv::startDetect(core()), 0);  // one reference however often
  EXPECT_TRUE(core().sockets.receiverRunning());
  send(address(30), 0, datagram({1}));
  send(address(31), 2, Bytes(3, 0));  // too short: the sender counts all the same
  send(address(30), 1, datagram({1}));
  core().sockets.countRefusedReceive(0, address(32), pv::DatagramVerdict::TooLong);  // not read
  HostDeviceList list;
  EXPECT_EQ(pv::continueDetect(core(), 1, list.list(), 10), 0);  // still running
  EXPECT_EQ(list.count(), 0);
  list = endDetection(0x12345);
  EXPECT_FALSE(core().sockets.receiverRunning());
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(descriptorAddress(list.record(0)), address(30));
  EXPECT_EQ(descriptorAddress(list.record(1)), address(31));
  // The host's record: its tag's low 16 bits, our name, no label, the
  // address as text and in network order at byte 105.
  const DeviceDescriptor& r = list.record(1);
  EXPECT_EQ(r.hostTag, 0x2345);
  EXPECT_EQ(std::memcmp(r.driverName, "Dorvatine Ethernet\0", 19), 0);
  EXPECT_EQ(r.deviceLabel[0], '\0');
  EXPECT_STREQ(r.addressText, "127.0.0.31");
  const auto* raw = reinterpret_cast<const unsigned char*>(&r);
  EXPECT_EQ(Bytes(raw + 105, raw + 109), (Bytes{127, 0, 0, 31}));

  // A restart starts a fresh list; at most 20; records already listed are kept once.
  pv::startDetect(core());
  send(address(50), 0, datagram({1}));
  pv::startDetect(core());
  for (int i = 0; i < 25; ++i) {
    Bytes d = datagram({1});
    d[4] = static_cast<unsigned char>(i % 2);  // stored or refused, the sender counts
    send(address(60 + i), i % kPorts, d);
  }
  EXPECT_EQ(core().table.detectedCount(), 20);
  HostDeviceList held;
  DeviceDescriptor first = descriptorFor(address(60));
  held.list()->count = 1;
  std::memcpy(&held.record(0), &first, sizeof first);
  EXPECT_EQ(pv::continueDetect(core(), 3, held.list(), UINT_MAX), 1);
  ASSERT_EQ(held.count(), 20);
  for (int i = 1; i < 20; ++i)
    EXPECT_EQ(descriptorAddress(held.record(i)), address(60 + i)) << i;

  // A console bound during a detection is collected too, even from a datagram
  // too short to store, and keeps the receiver when the detection ends.
  pv::startDetect(core());
  int h = bind(address(70));
  send(address(70), 3, Bytes{0, 0, 0, 0, 0, 0, 5, 0, 9});
  HostDeviceList last = endDetection();
  ASSERT_EQ(last.count(), 1);
  EXPECT_EQ(descriptorAddress(last.record(0)), address(70));
  EXPECT_EQ(core().table.portChannelCount(h, 3), 0);
  EXPECT_TRUE(core().sockets.receiverRunning());
  unbind(h);
  EXPECT_FALSE(core().sockets.receiverRunning());
}

TEST_F(Core, StartAndExitLeaveNothingBoundOpenOrHooked) {
  static std::vector<std::uint32_t> opened;
  static int closes = 0;
  opened.clear();
  closes = 0;
  core().linkHooks = {[](std::uint32_t ip) { opened.push_back(ip); }, [] { ++closes; }};
  int a = bind(address(40));
  bind(address(40));
  bind(address(41));
  EXPECT_EQ(opened, (std::vector<std::uint32_t>{address(40), address(41)}));
  unbind(a);
  EXPECT_EQ(closes, 0);  // still one user
  pv::startDetect(core());
  EXPECT_TRUE(pv::coreExit(false, core()));
  EXPECT_EQ(closes, 3);  // at exit, then for each console released
  EXPECT_FALSE(core().sockets.receiverRunning());
  EXPECT_EQ(core().table.boundEntry(a), nullptr);
  EXPECT_EQ(core().table.detectedCount(), -1);
  EXPECT_EQ(core().linkHooks.close, nullptr);
  EXPECT_TRUE(pv::coreExit(true, core()));  // the process ends: nothing to do

  send(address(41), 0, datagram({1}));
  pv::coreStart(core());
  EXPECT_EQ(core().table.entriesTaken(), 0);
  EXPECT_EQ(bind(address(41)), 0);
  EXPECT_EQ(core().table.portChannelCount(0, 0), 0);
}

// The receiver stores into an entry while the host frees and rebinds it: a
// store never meets freed buffers (the sanitizer builds see to that) and a
// rebound console never shows the old console's levels or counts.
TEST_F(Core, UnbindWhileStoringNeverMeetsFreedBuffers) {
  std::atomic<bool> stop{false};
  Bytes frame = datagram(Bytes(512, 0x5A));
  std::thread storer([&] {
    while (!stop.load())
      send(address(20), 3, frame);
  });
  for (int round = 0; round < 300; ++round) {
    int h = bind(address(round % 2 ? 20 : 21));
    unsigned char level = core().table.channelLevel(h, 3, 511);
    EXPECT_TRUE(level == 0 || (round % 2 && level == 0x5A)) << round;
    PvPortStatistics s = statistics(h, 3);
    if (round % 2 == 0) {
      EXPECT_EQ(s.stored, 0u) << round;
    }
    unbind(h);
  }
  stop.store(true);
  storer.join();
}

// A model of the table: which console each entry holds and its users, the
// channel count and levels of each port, the counts of each port.
struct ModelPort {
  int channels = 0;
  bool buffer = false;
  Bytes levels = Bytes(1000, 0);
  std::uint32_t stored = 0, refusedShort = 0, refusedHeader = 0;
};
struct ModelEntry {
  std::uint32_t address = 0;
  int users = 0;
  std::array<ModelPort, kPorts> ports;
};

struct Model {
  std::vector<ModelEntry> entries;  // entries ever taken
  int detected = -1;                // -1: no detection
  std::vector<std::uint32_t> senders;

  int bind(std::uint32_t ip, int& prior) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].users > 0 && entries[i].address == ip) {
        prior = entries[i].users++;
        return static_cast<int>(i);
      }
    }
    prior = 0;
    std::size_t i = 0;
    while (i < entries.size() && entries[i].users > 0)
      ++i;
    if (i == 20)
      return PV_NO_HANDLE;
    if (i == entries.size())
      entries.emplace_back();
    entries[i] = ModelEntry{};
    entries[i].address = ip;
    entries[i].users = 1;
    return static_cast<int>(i);
  }
  void unbind(int handle) {
    auto i = static_cast<std::size_t>(handle & 0xFFFF);
    if (i < entries.size() && entries[i].users > 0)
      entries[i].users -= 1;
  }
  ModelEntry* bound(std::uint32_t ip) {
    for (auto& e : entries) {
      if (e.users > 0 && e.address == ip)
        return &e;
    }
    return nullptr;
  }
  void receive(std::uint32_t ip, int port, const Bytes& d) {
    if (ModelEntry* e = bound(ip)) {
      ModelPort& p = e->ports[port];
      if (d.size() < 24) {
        p.refusedShort += 1;
      } else if (d[4] != 0 || d[23] != 0) {
        p.refusedHeader += 1;
      } else {
        p.stored += 1;
        int length = d[6] | d[7] << 8;
        if (length > 0 && !p.buffer) {
          p.buffer = true;
          p.channels = std::min(length, 1000);
        }
        int count = std::min({length, 1000, static_cast<int>(d.size()) - 24});
        if (p.buffer)
          std::copy(d.begin() + 24, d.begin() + 24 + count, p.levels.begin());
      }
    }
    if (detected >= 0 && detected < 20 &&
        std::find(senders.begin(), senders.end(), ip) == senders.end()) {
      senders.push_back(ip);
      detected += 1;
    }
  }
  bool anyBound() const {
    return std::any_of(entries.begin(), entries.end(), [](auto& e) { return e.users > 0; });
  }
};

TEST_F(Core, RandomWalkOverBindUnbindDetectAndDatagramsMatchesAModel) {
  std::uint64_t seed = testSeed("PV_CORE_WALK_SEED");
  std::mt19937_64 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Model model;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
    std::uint32_t ip = address(100 + pick(24));  // more consoles than entries
    int op = pick(100);
    if (op < 12) {
      int prior = -1, expectedPrior = -1;
      int expected = model.bind(ip, expectedPrior);
      ASSERT_EQ(bind(ip, &prior), expected);
      if (expected != PV_NO_HANDLE) {
        ASSERT_EQ(prior, expectedPrior);
      }
    } else if (op < 22) {
      int handle = pick(22) | (pick(2) ? pick(0x8000) << 16 : 0);
      model.unbind(handle);
      unbind(handle);
    } else if (op < 25) {
      model.detected = 0;  // a restart starts a fresh list
      model.senders.clear();
      pv::startDetect(core());
    } else if (op < 28) {
      HostDeviceList list;
      pv::continueDetect(core(), 1, list.list(), 11);
      ASSERT_EQ(list.count(), model.detected < 0 ? 0 : model.detected);
      for (int i = 0; i < list.count(); ++i)
        ASSERT_EQ(descriptorAddress(list.record(i)), model.senders[std::size_t(i)]);
      model.detected = -1;
    } else {
      int port = pick(kPorts);
      int size = pick(10) == 0 ? pick(24) : 24 + pick(1001);
      Bytes d(static_cast<std::size_t>(size));
      for (auto& b : d)
        b = static_cast<unsigned char>(random());
      if (size >= 24) {
        d[4] = pick(20) == 0 ? 1 : 0;
        d[23] = pick(20) == 0 ? 3 : 0;
        d[5] = pick(2) ? 0 : 2;  // plain (encoded frames have a test of their own)
        int length = pick(8) == 0 ? 0 : pick(8) == 0 ? pick(3000) : size - 24;
        d[6] = static_cast<unsigned char>(length);
        d[7] = static_cast<unsigned char>(length >> 8);
      }
      model.receive(ip, port, d);
      send(ip, port, d);
    }
    ASSERT_EQ(core().sockets.receiverRunning(), model.anyBound() || model.detected >= 0);
    ASSERT_EQ(core().table.detectedCount(), model.detected);
    for (std::size_t i = 0; i < model.entries.size(); ++i) {
      const ModelEntry& e = model.entries[i];
      int h = static_cast<int>(i);
      ASSERT_EQ(core().table.boundEntry(h) != nullptr, e.users > 0) << "entry " << i;
      if (e.users == 0)
        continue;
      for (int port = 0; port < kPorts; ++port) {
        const ModelPort& p = e.ports[port];
        ASSERT_EQ(core().table.portChannelCount(h, port), p.channels) << i << "/" << port;
        ASSERT_EQ(read(h, port), Bytes(p.levels.begin(), p.levels.begin() + p.channels));
        PvPortStatistics s = statistics(h, port);
        ASSERT_EQ(s.stored, p.stored);
        ASSERT_EQ(s.refusedShort, p.refusedShort);
        ASSERT_EQ(s.refusedHeader, p.refusedHeader);
      }
    }
  }
}

}  // namespace
}  // namespace pvtest
