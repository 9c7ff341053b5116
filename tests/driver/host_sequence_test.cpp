// The host's calling orders, drawn at random: a seeded walk over every entry
// point of a driver while consoles on loopback stream, checked against a small
// model of what a host relies on. Every unload, in the walk and at its end,
// must leave no code, no thread and no socket of the library behind.
//
// PV_HOST_SEQUENCE_SEED replays a walk (the seed is printed before each run,
// so even a crash leaves it in the log); PV_HOST_SEQUENCE_STEPS sets its
// length. The seed fixes the host's calls; the streaming and the receiver's
// timing still vary from run to run.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pvdriver/host_api.h"
#include "support/driver_library.h"
#include "support/loopback.h"
#include "support/published_values.h"
#include "support/tcp_listener.h"
#include "support/temp_root.h"

namespace pvtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSlots = 20;               // the console table
constexpr int kStreaming = 6;            // consoles 127.0.0.2 to .7 stream levels
constexpr int kSilent = kStreaming;      // 127.0.0.8 is bound at times, never streams
constexpr unsigned kFirstPhantom = 100;  // addresses without sockets, to fill the table
constexpr int kPhantoms = 24;
constexpr int kAllDriverPorts = kMostPorts;  // UDP 4097 to 4112
constexpr double kWaitSeconds = 5.0;         // any wait for the receiver
// Plain frame length of each streaming console: the channel count its ports get.
constexpr std::array<int, kStreaming> kFrameLength{512, 100, 1000, 512, 333, 700};

std::uint8_t signature(int console) {
  return std::uint8_t(0x40 + console);
}
std::uint8_t portTag(int port) {
  return std::uint8_t(0x20 + port);
}

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

int taskCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// The first of UDP 4097.. that cannot be bound, or 0 when all are free.
int firstBusyPort(int ports) {
  for (int p = 0; p < ports; ++p) {
    auto socket = boundUdp(0, std::uint16_t(4097 + p));
    if (socket == pv::platform::kNoSocket)
      return 4097 + p;
    pv::platform::socketClose(socket);
  }
  return 0;
}

DeviceDescriptor descriptorFor(std::uint32_t address) {
  DeviceDescriptor d{};
  std::memcpy(d.driverName, kDriverName, kDriverNameBytes);
  std::memcpy(d.address, &address, 4);
  return d;
}

std::string dotted(std::uint32_t address) {
  return std::to_string(address & 0xFF) + "." + std::to_string((address >> 8) & 0xFF) + "." +
         std::to_string((address >> 16) & 0xFF) + "." + std::to_string(address >> 24);
}

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t below(std::uint64_t n) { return n ? engine_() % n : 0; }
  bool chance(int percent) { return below(100) < std::uint64_t(percent); }
  template <typename T>
  T pick(std::initializer_list<T> choices) {
    return choices.begin()[below(choices.size())];
  }

 private:
  std::mt19937_64 engine_;
};

// Failures of the walk: the first few of each kind in full, the rest counted,
// so that one fault repeated a thousand times does not bury another.
class Findings {
 public:
  class Report {
   public:
    Report(Findings& findings, std::string kind) : findings_(findings), kind_(std::move(kind)) {}
    ~Report() { findings_.add(kind_, text_.str()); }
    template <typename T>
    Report& operator<<(const T& value) {
      text_ << value;
      return *this;
    }

   private:
    Findings& findings_;
    std::string kind_;
    std::ostringstream text_;
  };

  Report fail(std::string kind) { return Report(*this, std::move(kind)); }
  void add(const std::string& kind, const std::string& text) {
    if (++counts_[kind] <= 3)
      ADD_FAILURE() << "step " << step << ": " << kind << (text.empty() ? "" : ": ") << text;
  }
  void summary() const {
    for (const auto& [kind, count] : counts_) {
      if (count > 3)
        ADD_FAILURE() << kind << ": " << count << " times in all";
    }
  }
  long step = 0;

 private:
  std::map<std::string, int> counts_;
};

// A UDP socket on a console's address that expects certain datagrams in order
// and nothing else.
class Inbox {
 public:
  using Check = std::function<std::string(const Bytes&)>;  // empty text: as expected

  Inbox(unsigned host, std::uint16_t port)
      : name_("UDP " + std::to_string(port) + " of 127.0.0." + std::to_string(host)),
        socket_(boundUdp(loopback(host), port)) {
    EXPECT_NE(socket_, pv::platform::kNoSocket) << name_;
  }
  ~Inbox() { pv::platform::socketClose(socket_); }
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  void expect(Check check) { expected_.push_back(std::move(check)); }

  // Takes what arrived: waits (bounded) for every expected datagram, and up to
  // `lingerMs` for one that should not come.
  void settle(Findings& findings, int lingerMs) {
    auto end = Clock::now() + scaled(std::chrono::seconds(3));
    while (!expected_.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      std::optional<Bytes> datagram = receive(int(std::max<long>(0, left.count())));
      if (!datagram) {
        findings.fail(name_) << expected_.size() << " expected datagram(s) never arrived";
        expected_.clear();
      } else {
        take(*datagram, findings);
      }
    }
    for (int wait = lingerMs; std::optional<Bytes> datagram = receive(wait); wait = 0)
      take(*datagram, findings);
  }

 private:
  std::optional<Bytes> receive(int timeoutMs) {
    pollfd ready{int(socket_), POLLIN, 0};
    Bytes datagram(2048);
    int size = poll(&ready, 1, timeoutMs) != 1 ? -1 : receiveNow(socket_, datagram.data(), 2048);
    if (size < 0)
      return std::nullopt;
    datagram.resize(std::size_t(size));
    return datagram;
  }

  void take(const Bytes& datagram, Findings& findings) {
    if (expected_.empty()) {
      findings.fail(name_) << "a datagram nobody asked for (" << datagram.size() << " bytes)";
      return;
    }
    std::string error = expected_.front()(datagram);
    expected_.pop_front();
    if (!error.empty())
      findings.fail(name_) << error;
  }

  std::string name_;
  pv::platform::SocketHandle socket_;
  std::deque<Check> expected_;
};

// The streaming consoles: every 10 ms each sends a frame to port 0 and to one
// other port in turn. Channels 0 to 3 of every frame are the console's
// signature, the port's tag and the frame number (7 bits a byte); mixed in are
// escape-encoded frames and datagrams the driver must not store.
class Streamer {
 public:
  Streamer(const std::vector<std::unique_ptr<Console>>& consoles, int ports, std::uint64_t seed)
      : consoles_(consoles), ports_(ports), rng_(seed), thread_([this] { run(); }) {}
  ~Streamer() {
    stop_ = true;
    thread_.join();
  }

  // Returns once no datagram is being sent; false when the thread never answered.
  bool pause() {
    pauseAsked_ = true;
    return eventually([&] { return paused_.load(); }, kWaitSeconds);
  }
  void resume() { pauseAsked_ = false; }
  int frame() const { return frame_.load(); }

  static int frameNumber(const unsigned char* levels) { return levels[2] | (levels[3] << 7); }
  // One 0xFE, at channel 8, so that every encoded frame of a console has the
  // same length.
  static Bytes frameLevels(int console, int port, int frame) {
    Bytes levels = Bytes(std::size_t(kFrameLength[std::size_t(console)]));
    for (std::size_t c = 0; c < levels.size(); ++c)
      levels[c] =
          std::uint8_t(std::min(0xFD, (console * 7 + port * 3 + int(c) * 5 + frame) & 0xFF));
    levels[0] = signature(console);
    levels[1] = portTag(port);
    levels[2] = std::uint8_t(frame & 0x7F);
    levels[3] = std::uint8_t((frame >> 7) & 0x7F);
    levels[8] = 0xFE;
    levels.back() |= 1;  // the decoded end is the frame's end
    return levels;
  }
  // Escape-encoded: channels 40 to 89 as one run of zeros, 0xFE escaped.
  static Bytes encoded(const Bytes& levels) {
    Bytes out;
    for (std::size_t c = 0; c < levels.size(); ++c) {
      if (c == 40) {
        out.insert(out.end(), {0xFE, 50});
        c += 49;
      } else if (levels[c] == 0xFE) {
        out.insert(out.end(), {0xFE, 0xFF});
      } else {
        out.push_back(levels[c]);
      }
    }
    return out;
  }
  static int encodedLength(int console) { return int(encoded(frameLevels(console, 0, 0)).size()); }

 private:
  void run() {
    for (int frame = 1; !stop_; ++frame) {
      paused_ = pauseAsked_.load();
      if (paused_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      frame_.store(frame);
      for (int console = 0; console < kStreaming; ++console) {
        send(console, 0, frame);
        send(console, 1 + frame % (ports_ - 1), frame);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void send(int console, int port, int frame) {
    const Console& from = *consoles_[std::size_t(console)];
    Bytes plain = frameLevels(console, port, frame);
    std::uint64_t kind = rng_.below(100);
    if (kind < 80) {
      from.send(port, plain);
    } else if (kind < 90) {
      from.sendRaw(port, dmxDatagram(encoded(plain), -1, true));
    } else if (kind < 92) {
      from.sendRaw(port, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});  // shorter than a header
    } else if (kind < 94) {
      from.sendRaw(port, dmxDatagram({}));  // no levels
    } else if (kind < 96 && port != 0) {
      // Beyond the receive buffer: a failed receive, which names no console
      // to a detection; port 0, whose frames tell a detection has heard every
      // console, never gets one.
      from.send(port, Bytes(1100, 0xAA));
    } else if (kind < 98) {
      Bytes flagged = dmxDatagram(Bytes(64, 0xAB));
      flagged[rng_.chance(50) ? 4 : 23] = 1;  // a header the driver ignores
      from.sendRaw(port, flagged);
    } else {
      Bytes cut = dmxDatagram(plain);  // the length field promises more than arrives
      cut.resize(24 + 40);
      from.sendRaw(port, cut);
    }
  }

  const std::vector<std::unique_ptr<Console>>& consoles_;
  int ports_;
  Rng rng_;
  std::atomic<bool> stop_{false}, pauseAsked_{false}, paused_{false};
  std::atomic<int> frame_{0};
  std::thread thread_;
};

// The console software on 127.0.0.1 TCP 1100: takes connections and drops
// whatever they send.
class ConsoleSoftware {
 public:
  // A deep backlog: a host binding twenty consoles opens twenty connections
  // at once, and a full queue would hold each Connect for a second.
  ConsoleSoftware() : listener_(listenTcp(1, 1100)), thread_([this] { run(); }) {
    ::listen(listener_, 64);
  }
  ~ConsoleSoftware() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

 private:
  void run() {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    while (!stop_) {
      if (poll(fds.data(), fds.size(), 20) <= 0)
        continue;
      for (std::size_t i = fds.size(); i-- > 1;) {
        char sink[4096];
        if (fds[i].revents && ::recv(fds[i].fd, sink, sizeof sink, 0) <= 0) {
          ::close(fds[i].fd);
          fds.erase(fds.begin() + long(i));
        }
      }
      int client = fds[0].revents ? ::accept(listener_, nullptr, nullptr) : -1;
      if (client >= 0)
        fds.push_back({client, POLLIN, 0});
    }
    for (std::size_t i = 1; i < fds.size(); ++i)
      ::close(fds[i].fd);
  }

  int listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Someone a host may bind: a streaming console, the silent one or a phantom.
struct Target {
  std::uint32_t address;
  int console = -1;  // streaming console number, or -1
  Inbox* midi = nullptr;
  Inbox* focus = nullptr;
};

// A console table entry as the model sees it; the handle is its index.
struct Slot {
  int target = -1;
  int uses = 0;
  std::array<int, kAllDriverPorts> count{};  // once set, fixed while bound
  std::array<unsigned char*, kAllDriverPorts> buffer{};
  std::array<std::uint32_t, kAllDriverPorts> stored{};  // only grows while bound
};

// A host's device list: records it already holds, room for 20 more, then a
// guard.
struct HostList {
  static constexpr std::size_t kRecord = sizeof(DeviceDescriptor);
  explicit HostList(int records)
      : held(records), bytes(4 + kRecord * std::size_t(records + 21), 0x5C) {
    std::memcpy(bytes.data(), &held, 4);
  }
  DeviceList* list() { return reinterpret_cast<DeviceList*>(bytes.data()); }
  DeviceDescriptor& record(int n) { return *deviceRecord(list(), n); }
  int count() const {
    std::int32_t count;
    std::memcpy(&count, bytes.data(), 4);
    return count;
  }
  // Nothing written from record `first` on.
  bool untouchedFrom(int first) const {
    return std::all_of(bytes.begin() + long(4 + kRecord * std::size_t(first)), bytes.end(),
                       [](unsigned char b) { return b == 0x5C; });
  }
  std::int32_t held;
  std::vector<unsigned char> bytes;
};

class HostSequence {
 public:
  HostSequence(const char* path, bool full, std::uint64_t seed)
      : path_(path),
        full_(full),
        ports_(full ? kHalcynValues.ports : kDorvatineValues.ports),
        rng_(seed),
        streamerSeed_(seed * 31 + 7) {}

  void run(long steps) {
    if (full_)
      writePatchLibrary();
    if (rng_.chance(50))
      consoleSoftware_ = std::make_unique<ConsoleSoftware>();
    for (int i = 0; i <= kSilent; ++i) {
      unsigned host = 2 + unsigned(i);
      consoles_.push_back(std::make_unique<Console>(host));
      inboxes_.push_back(std::make_unique<Inbox>(host, 1350));
      inboxes_.push_back(std::make_unique<Inbox>(host, 4352));
      targets_.push_back({loopback(host), i < kStreaming ? i : -1, inboxes_.end()[-2].get(),
                          inboxes_.back().get()});
    }
    inboxes_.push_back(std::make_unique<Inbox>(1, 1350));  // where a send to address 0 lands
    for (int i = 0; i < kPhantoms; ++i)
      targets_.push_back({loopback(kFirstPhantom + unsigned(i))});
    streamer_ = std::make_unique<Streamer>(consoles_, ports_, streamerSeed_);

    load();
    for (findings_.step = 1; findings_.step <= steps; ++findings_.step) {
      step();
      if (findings_.step % 64 == 0)
        settleInboxes(0);
    }
    if (rng_.chance(50))
      releaseAll();
    unloadAndCheck();
    streamer_.reset();
    if (droppedDuringDetection_ > 0)
      std::printf("detections during which the kernel dropped datagrams: %d\n",
                  droppedDuringDetection_);
    findings_.summary();
  }

 private:
  void load() {
    tasksBeforeLoad_ = taskCount();
    driver_ = std::make_unique<DriverLibrary>(path_);
    if (!driver_->loaded())
      throw std::runtime_error("the library did not load");
    if (full_ && !driver_->missingHalcynEntryPoints().empty())
      throw std::runtime_error("no entry point " + driver_->missingHalcynEntryPoints());
    slots_ = {};
    released_.clear();
    detecting_ = linkUp_ = false;
    focusSequence_ = 0;
    streamer_->resume();
  }

  // Whatever the host left bound or running, an unload leaves nothing of the
  // library in the process.
  void unloadAndCheck() {
    if (!streamer_->pause())
      findings_.fail("the streaming thread did not pause");
    settleInboxes(0);
    if (!driver_->unload())
      findings_.fail("unload") << "the library is still mapped";
    driver_.reset();
    if (!eventually([&] { return taskCount() <= tasksBeforeLoad_; }, 2.0))
      findings_.fail("unload") << taskCount() - tasksBeforeLoad_
                               << " thread(s) of the library still run; the datagram sent next "
                                  "may crash the process";
    if (int busy = firstBusyPort(kAllDriverPorts))
      findings_.fail("unload") << "UDP " << busy << " is still bound";
    consoles_[0]->send(0, Bytes{1, 2, 3});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // still alive, then
  }

  void step() {
    struct Action {
      int weight;
      void (HostSequence::*act)();
    };
    const Action actions[] = {
        {34, &HostSequence::pollPorts},        {12, &HostSequence::connect},
        {10, &HostSequence::disconnect},       {5, &HostSequence::startDetect},
        {7, &HostSequence::continueDetect},    {8, &HostSequence::sendMidi},
        {full_ ? 7 : 0, &HostSequence::patch}, {full_ ? 9 : 0, &HostSequence::autoFocus},
        {2, &HostSequence::pauseBriefly},      {1, &HostSequence::fillTable},
        {1, &HostSequence::releaseAll},        {1, &HostSequence::reload},
    };
    int total = 0;
    for (const Action& a : actions)
      total += a.weight;
    int draw = int(rng_.below(std::uint64_t(total)));
    for (const Action& a : actions) {
      if (draw < a.weight)
        return (this->*a.act)();
      draw -= a.weight;
    }
  }

  // ---- the model -------------------------------------------------------------

  static int slotOf(int handle) {
    unsigned low = unsigned(handle) & 0xFFFFu;  // only these bits name the console
    return low < kSlots ? int(low) : -1;
  }
  bool bound(int handle) const {
    int s = slotOf(handle);
    return s >= 0 && slots_[std::size_t(s)].uses > 0;
  }
  std::vector<int> boundSlots() const {
    std::vector<int> result;
    for (int s = 0; s < kSlots; ++s) {
      if (slots_[std::size_t(s)].uses > 0)
        result.push_back(s);
    }
    return result;
  }
  int slotOfTarget(int target) const {
    for (int s : boundSlots()) {
      if (slots_[std::size_t(s)].target == target)
        return s;
    }
    return -1;
  }
  const Target& targetOf(int handle) const {
    return targets_[std::size_t(slots_[std::size_t(slotOf(handle))].target)];
  }
  Inbox* inboxOf(int handle, Inbox* Target::*which) const {
    return bound(handle) ? targetOf(handle).*which : nullptr;
  }
  bool idle() const { return !detecting_ && boundSlots().empty(); }

  // A handle as hosts pass them: mostly bound ones (streaming consoles
  // first), else released, unknown, out of range, negative, or with junk in
  // the upper 16 bits.
  int drawHandle() {
    std::uint64_t kind = rng_.below(100), a = rng_.below(kSlots), b = 1 + rng_.below(0x7FFF);
    std::vector<int> held = boundSlots(), streaming;
    std::copy_if(held.begin(), held.end(), std::back_inserter(streaming),
                 [&](int s) { return targetOf(s).console >= 0; });
    if (kind < 35 && !streaming.empty())
      return streaming[a % streaming.size()];
    if (kind < 55 && !held.empty())
      return held[a % held.size()];
    if (kind < 65 && !released_.empty())
      return released_[a % released_.size()];
    if (kind < 75)
      return int(a);
    return std::array<int, 7>{0xFFFF,  kSlots, -1, int(a) - 0x10000, int(a | (b << 16)),
                              INT_MIN, 1000}[kind % 7];
  }
  // Port 0 often: every frame carries it.
  int drawPort() {
    std::uint64_t kind = rng_.below(12), any = rng_.below(std::uint64_t(ports_));
    return kind < 3   ? 0
           : kind < 7 ? int(any)
                      : std::array<int, 5>{-1, ports_, 16, 1000, INT_MIN}[kind - 7];
  }

  // The channel counts a port of this target may show.
  bool countAllowed(int target, int count) const {
    int console = targets_[std::size_t(target)].console;
    if (count == 0 || console < 0)
      return count == 0;
    int plain = kFrameLength[std::size_t(console)];
    // An encoded first datagram: the full driver decodes it, the reduced one
    // takes the encoded bytes as levels.
    return count == plain ||
           count == (full_ ? std::clamp(plain, 512, 1000) : Streamer::encodedLength(console));
  }

  // ---- polling ---------------------------------------------------------------

  void pollPorts() {
    int h = drawHandle(), port = drawPort();
    bool live = bound(h) && port >= 0 && port < ports_;
    switch (rng_.below(5)) {
      case 0:
        checkCount(h, port, driver_->GetNumChannels(h, port), "GetNumChannels");
        break;
      case 4:
        pollStatistics(h, port, live);
        break;
      case 1: {
        auto* buffer = reinterpret_cast<unsigned char*>(1);
        bool nullArgument = rng_.chance(10);
        checkCount(h, port, driver_->GetPortBuffer(h, port, nullArgument ? nullptr : &buffer),
                   "GetPortBuffer");
        if (nullArgument)
          break;
        if (!live) {
          if (buffer)
            findings_.fail("GetPortBuffer gives a buffer without a bound console")
                << "handle " << h << " port " << port;
          break;
        }
        unsigned char*& known = slots_[std::size_t(slotOf(h))].buffer[std::size_t(port)];
        if (known && buffer != known)
          findings_.fail("GetPortBuffer moved while bound") << "handle " << h << " port " << port;
        if (buffer) {
          known = buffer;
          for (int c = 0; c < 2; ++c)
            checkHead(h, port, c, __atomic_load_n(buffer + c, __ATOMIC_ACQUIRE), "GetPortBuffer");
        }
        break;
      }
      case 2: {
        int channel = rng_.pick({0, 1, int(rng_.below(1000)), 999, 1000, -1, INT_MAX, INT_MIN});
        unsigned char level = driver_->GetChannel(h, port, channel);
        if ((!live || channel < 0 || channel >= 1000) && level != 0)
          findings_.fail("GetChannel out of range is not 0")
              << "handle " << h << " port " << port << " channel " << channel;
        if (live && (channel == 0 || channel == 1))
          checkHead(h, port, channel, level, "GetChannel");
        break;
      }
      default:
        pollChannels(h, port, live);
    }
  }

  // The receiver's counts: only for a bound console's port, only the bytes
  // the host's record size allows, and never going back while bound.
  void pollStatistics(int h, int port, bool live) {
    auto size = std::uint32_t(
        rng_.pick({int(sizeof(PvPortStatistics)), 8, 12, 4, 0, 64, int(rng_.below(40))}));
    std::array<unsigned char, 64> bytes;
    bytes.fill(0xCD);
    std::memcpy(bytes.data(), &size, 4);
    int answer =
        driver_->GetPortStatistics(h, port, reinterpret_cast<PvPortStatistics*>(bytes.data()));
    std::uint32_t filled = std::min<std::uint32_t>(size, sizeof(PvPortStatistics));
    if (!live || size < PV_PORT_STATISTICS_MIN_SIZE) {
      if (answer != 0 ||
          std::any_of(bytes.begin() + 4, bytes.end(), [](auto b) { return b != 0xCD; }))
        findings_.fail("GetPortStatistics answered where it must refuse")
            << "handle " << h << " port " << port << " size " << size;
      return;
    }
    PvPortStatistics got{};
    std::memcpy(&got, bytes.data(), filled);
    if (answer != 1 || got.size != filled ||
        std::any_of(bytes.begin() + filled, bytes.end(), [](auto b) { return b != 0xCD; }))
      return void(findings_.fail("GetPortStatistics filled other than the record's size")
                  << "size " << size << " answer " << answer << " filled " << got.size);
    std::uint32_t& known = slots_[std::size_t(slotOf(h))].stored[std::size_t(port)];
    if (got.stored < known)
      findings_.fail("GetPortStatistics: the stored count went back while bound")
          << known << " became " << got.stored;
    known = got.stored;
    if (filled >= offsetof(PvPortStatistics, channelCount) + 4)
      checkCount(h, port, got.channelCount, "GetPortStatistics");
  }

  // Channels 0 and 1 of a bound console's port hold nothing but its own
  // levels: never another console's, another port's or a refused datagram's.
  void checkHead(int handle, int port, int channel, unsigned char level, const char* via) {
    int console = targetOf(handle).console;
    if (level != 0 && (console < 0 || level != (channel == 0 ? signature(console) : portTag(port))))
      findings_.fail(std::string(via) + " shows levels of someone else")
          << "handle " << handle << " port " << port << " channel " << channel << " = "
          << int(level);
  }

  void checkCount(int h, int port, int count, const char* via) {
    if (!bound(h) || port < 0 || port >= ports_) {
      if (count != 0)
        findings_.fail(std::string(via) + " without a bound console is not 0")
            << "handle " << h << " port " << port << ": " << count;
      return;
    }
    Slot& slot = slots_[std::size_t(slotOf(h))];
    if (!countAllowed(slot.target, count))
      findings_.fail(std::string(via) + ": a channel count the console never sent")
          << count << " on port " << port << " of " << dotted(targetOf(h).address);
    int& known = slot.count[std::size_t(port)];
    if (known != 0 && count != known)
      findings_.fail(std::string(via) + ": the channel count changed while bound")
          << known << " became " << count << " on port " << port;
    if (count != 0)
      known = count;
  }

  void pollChannels(int h, int port, bool live) {
    int first = rng_.pick({0, 0, int(rng_.below(1000)), 999, 1000, -1, INT_MAX, INT_MIN});
    int maximum = rng_.pick({4, int(rng_.below(1001)), 0, -5, 1000, 2000, INT_MAX, INT_MIN});
    bool nullDestination = rng_.chance(5);
    std::array<unsigned char, 1000 + 64> to;
    to.fill(0xCD);
    int copied =
        driver_->GetChannels(h, port, first, nullDestination ? nullptr : to.data(), maximum);
    int count = driver_->GetNumChannels(h, port);  // only grows while bound
    long room = std::min<long>(std::max(maximum, 0), std::max<long>(0, long(count) - first));
    if (copied < 0 || copied > room || ((!live || nullDestination) && copied != 0))
      return void(findings_.fail("GetChannels copied more than asked or than the count")
                  << copied << " with first " << first << ", maximum " << maximum << ", count "
                  << count);
    if (!std::all_of(to.begin() + copied, to.end(), [](unsigned char b) { return b == 0xCD; }))
      findings_.fail("GetChannels wrote beyond what it returned") << copied << " returned";
    for (int c = 0; live && first == 0 && c < std::min(copied, 2); ++c)
      checkHead(h, port, c, to[std::size_t(c)], "GetChannels");
  }

  // Every port of a handle whose console was released reads as empty.
  void checkReleased(int h) {
    for (int port = 0; port < ports_; ++port) {
      auto* buffer = reinterpret_cast<unsigned char*>(1);
      unsigned char levels[16];
      if (driver_->GetPortBuffer(h, port, &buffer) != 0 || buffer ||
          driver_->GetNumChannels(h, port) != 0 || driver_->GetChannels(h, port, 0, levels, 16) ||
          driver_->GetChannel(h, port, 0) != 0)
        return void(findings_.fail("a released handle still reads levels")
                    << "handle " << h << " port " << port);
    }
  }

  // Nothing bound and no detection: the receive ports are closed again.
  void checkIdlePorts(const char* after) {
    int busy = idle() ? firstBusyPort(ports_) : 0;
    if (busy)
      findings_.fail("receive ports stay open with nothing bound and no detection")
          << "UDP " << busy << " after " << after;
  }

  // ---- binding ---------------------------------------------------------------

  void connect() {
    // Every draw up front: their number never depends on what the receiver
    // did, so a seed replays the same calls.
    std::uint64_t kind = rng_.below(100), a = rng_.below(1 << 30);
    const char* wrong =
        rng_.pick({"Dorvatine Etherne", "Dorvatine Ethernet2", "", "dorvatine ethernet"});
    bool askPrior = rng_.chance(80), waitForLevels = rng_.chance(35);
    int target = -1;
    DeviceDescriptor descriptor{};
    if (kind < 75) {
      target = kind < 55   ? int(a % kStreaming)
               : kind < 62 ? kSilent
                           : kSilent + 1 + int(a % kPhantoms);
      descriptor = descriptorFor(targets_[std::size_t(target)].address);
    } else if (kind < 87 && !detected_.empty()) {
      descriptor = detected_[a % detected_.size()];  // as a detection listed it
      for (std::size_t t = 0; t < kStreaming; ++t) {
        if (targets_[t].address == descriptorAddress(descriptor))
          target = int(t);
      }
    } else {
      descriptor = descriptorFor(targets_[a % kStreaming].address);
      std::memset(descriptor.driverName, 0, sizeof descriptor.driverName);
      std::memcpy(descriptor.driverName, wrong, std::strlen(wrong));
    }
    bool nullDescriptor = kind >= 97;
    int prior = 0x5A5A5A5A;
    int handle =
        driver_->Connect(nullDescriptor ? nullptr : &descriptor, askPrior ? &prior : nullptr);

    if (nullDescriptor || target < 0) {
      if (handle != 0xFFFF)
        findings_.fail("Connect accepted a descriptor that is none of ours") << handle;
      return;
    }
    if (int held = slotOfTarget(target); held >= 0) {
      Slot& slot = slots_[std::size_t(held)];
      if (handle != held || (askPrior && prior != slot.uses))
        findings_.fail("Connect of a bound console")
            << "handle " << handle << " prior " << prior << ", expected handle " << held
            << " prior " << slot.uses;
      ++slot.uses;
      return;
    }
    if (!bindNew(target, handle))
      return;
    if (askPrior && prior != 0)
      findings_.fail("Connect of a new console") << "prior use count " << prior;
    int console = targets_[std::size_t(target)].console;
    unsigned char head[2];
    if (console >= 0 && waitForLevels &&
        !eventually(
            [&] {
              return driver_->GetChannels(handle, 0, 0, head, 2) == 2 &&
                     head[0] == signature(console) && head[1] == portTag(0);
            },
            kWaitSeconds))
      findings_.fail("a bound console's levels never became visible")
          << dotted(targets_[std::size_t(target)].address) << " handle " << handle;
  }

  // Takes the handle Connect gave for a console not bound before into the
  // model; false when there was none to take.
  bool bindNew(int target, int handle) {
    if (boundSlots().size() == kSlots) {
      if (handle != 0xFFFF)
        findings_.fail("Connect beyond a full table") << handle;
      return false;
    }
    if (handle < 0 || handle >= kSlots || bound(handle)) {
      findings_.fail("Connect of a new console") << "handle " << handle;
      return false;
    }
    slots_[std::size_t(handle)] = Slot{target, 1};
    std::erase(released_, handle);
    linkUp_ = linkUp_ || consoleSoftware_ != nullptr;
    return true;
  }

  void disconnect() {
    int h = drawHandle();
    bool tryMidi = rng_.chance(30);
    driver_->Disconnect(h);
    if (!bound(h) || --slots_[std::size_t(slotOf(h))].uses > 0)
      return;
    released_.push_back(slotOf(h));
    checkReleased(slotOf(h));
    if (tryMidi)
      midiToReleased(slotOf(h));
    checkIdlePorts("the last Disconnect");
  }

  // A released handle sends MIDI nowhere, not even to the console it had.
  void midiToReleased(int s) {
    const unsigned char message[3] = {0x90, 0x40, 0x7F};
    if (int sent = driver_->SendMIDI(s, 0, 3, message); sent != 0)
      findings_.fail("SendMIDI to a released handle") << "returned " << sent << ", not 0";
    settleInboxes(20);
  }

  void releaseAll() {
    for (int s : boundSlots()) {
      for (; slots_[std::size_t(s)].uses > 0; --slots_[std::size_t(s)].uses)
        driver_->Disconnect(s);
      released_.push_back(s);
      checkReleased(s);
    }
    checkIdlePorts("releasing every console");
  }

  // A host with many consoles: binds phantoms until the table is full, and one more.
  void fillTable() {
    for (int target = kSilent + 1; target < int(targets_.size()); ++target) {
      DeviceDescriptor descriptor = descriptorFor(targets_[std::size_t(target)].address);
      if (slotOfTarget(target) < 0 && !bindNew(target, driver_->Connect(&descriptor, nullptr)))
        break;
    }
  }

  // ---- detection -------------------------------------------------------------

  void startDetect() {
    for (int times = rng_.pick({1, 1, 1, 2, 3}); times > 0; --times) {
      if (int result = driver_->StartDetect(); result != 0)
        findings_.fail("StartDetect") << "returned " << result;
    }
    detecting_ = true;
    detectFrame_ = streamer_->frame();
    detectDrops_ = kernelDrops(4097);
  }

  void continueDetect() {
    unsigned progress =
        rng_.pick<unsigned>({0, 10, 11, 11, 100, 100, 0xFFFFFFFFu, unsigned(rng_.below(200))});
    int hostTag = int(rng_.below(0x20000));
    bool nullList = rng_.chance(20), demandAll = rng_.chance(25);
    HostList host(int(rng_.below(4)));
    for (int n = 0; n < host.held; ++n) {  // records the host holds from before
      host.record(n) = descriptorFor(targets_[std::size_t(n) * 2].address);
      host.record(n).hostTag = 0xBEEF;
    }
    std::vector<unsigned char> before = host.bytes;
    int watch = -1;
    for (int s : boundSlots())
      watch = targetOf(s).console >= 0 ? s : watch;
    // Every console streamed after the detection started: once a frame sent
    // later than that shows, the driver has heard them all.
    bool complete = progress > 10 && detecting_ && demandAll && watch >= 0 && !nullList;
    if (complete && !reachFrame(watch, detectFrame_ + 3))
      findings_.fail("a bound console's frames stopped arriving during a detection");

    int result = driver_->ContinueDetect(hostTag, nullList ? nullptr : host.list(), progress);
    if (result != (progress > 10 ? 1 : 0))
      findings_.fail("ContinueDetect result") << result << " at progress " << progress;
    detecting_ = detecting_ && progress <= 10;
    checkIdlePorts("the detection ended");
    if (nullList)
      return;

    int count = host.count();
    if (count < host.held || count > host.held + 20 || !host.untouchedFrom(count))
      return void(findings_.fail("ContinueDetect wrote beyond the records it listed") << count);
    if (std::memcmp(before.data() + 4, host.bytes.data() + 4,
                    HostList::kRecord * std::size_t(host.held)) != 0)
      findings_.fail("ContinueDetect changed records the host held");
    std::vector<std::uint32_t> listed;
    for (int n = 0; n < count; ++n)
      listed.push_back(descriptorAddress(host.record(n)));
    for (int n = host.held; n < count; ++n) {
      DeviceDescriptor& record = host.record(n);
      std::uint32_t address = listed[std::size_t(n)];
      bool ours = std::any_of(targets_.begin(), targets_.begin() + kStreaming,
                              [&](const Target& t) { return t.address == address; });
      if (!ours || std::memcmp(record.driverName, kDriverName, kDriverNameBytes) != 0 ||
          record.hostTag != (hostTag & 0xFFFF) ||
          std::string(record.addressText, strnlen(record.addressText, 37)) != dotted(address) ||
          std::count(listed.begin(), listed.end(), address) != 1)
        findings_.fail("ContinueDetect listed a bad record")
            << dotted(address) << " tag " << record.hostTag;
      detected_.push_back(record);
    }
    if (detected_.size() > 32)
      detected_.erase(detected_.begin(), detected_.end() - 32);
    // A console whose datagrams the kernel dropped (the receiver fell behind
    // on a loaded machine) may go unheard; that is no fault of the driver.
    if (complete && kernelDrops(4097) != detectDrops_) {
      ++droppedDuringDetection_;
      complete = false;
    }
    for (int i = 0; complete && i < kStreaming; ++i) {
      if (std::count(listed.begin(), listed.end(), targets_[std::size_t(i)].address) != 1)
        findings_.fail("a detection missed a streaming console")
            << dotted(targets_[std::size_t(i)].address);
    }
  }

  // Waits until the bound console's port 0 shows a frame at or after `frame`.
  bool reachFrame(int slot, int frame) {
    unsigned char head[4];
    return eventually(
        [&] {
          return driver_->GetChannels(slot, 0, 0, head, 4) == 4 &&
                 ((Streamer::frameNumber(head) - frame) & 0x3FFF) < 0x2000;
        },
        kWaitSeconds);
  }

  // ---- MIDI, patch and auto-focus --------------------------------------------

  void sendMidi() {
    int h = drawHandle();
    int length = rng_.pick({0, 3, 7, 258, 259, -1, 1 + int(rng_.below(258))});
    bool nullMessage = rng_.chance(10);
    Bytes message(300);
    for (auto& byte : message)
      byte = std::uint8_t(rng_.below(256));
    if (rng_.chance(20))
      message[6] = '0';
    Inbox* inbox = inboxOf(h, &Target::midi);
    if (inbox)
      inbox->settle(findings_, 0);  // whatever came before is not this message
    int sent =
        driver_->SendMIDI(h, int(rng_.below(100)), length, nullMessage ? nullptr : message.data());

    // Only a well-formed message to a bound console goes out. A malformed one
    // for a released handle may be refused either way.
    bool refused = length < 0 || length > 258 || (length > 0 && nullMessage);
    int expected = length + 10;
    if (slotOf(h) < 0 || (refused && bound(h)))
      expected = -1;
    else if (!bound(h) || (full_ && length >= 7 && !nullMessage && message[6] == '0'))
      expected = refused && sent == -1 ? -1 : 0;
    if (sent != expected)
      findings_.fail("SendMIDI result")
          << sent << " for length " << length << " to handle " << h
          << (nullMessage ? " (null message)" : "") << ", expected " << expected;
    if (expected <= 0 || !inbox)
      return;
    Bytes datagram{std::uint8_t((length + 10) & 0xFF),
                   std::uint8_t((length + 10) >> 8),
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0};
    datagram.insert(datagram.end(), message.begin(), message.begin() + length);
    inbox->expect([datagram](const Bytes& got) {
      return got == datagram ? "" : "a MIDI datagram other than the one sent";
    });
    inbox->settle(findings_, 0);
  }

  void patch() {
    switch (rng_.below(5)) {
      case 0:
        return driver_->StartPatch(drawHandle());
      case 1:
      case 2: {
        const char* type = rng_.pick<const char*>(
            {"", "", "Spot 575 Profile", "Spot 575 Profile", nullptr, "Mystery"});
        std::vector<PvPatchPart> parts(rng_.below(4));
        for (auto& part : parts)
          part = {int(rng_.below(48)) + 1, int(rng_.below(std::uint64_t(ports_))),
                  int(rng_.below(512)), int(rng_.below(24)) + 1};
        int numParts = rng_.chance(5) ? -1 : int(parts.size());
        int spot = int(rng_.below(100));
        return driver_->SendPatch(type, spot, numParts, rng_.chance(5) ? nullptr : parts.data());
      }
      case 3:
        driver_->FinishPatch(drawHandle());
        // The local route unpacks device files into a scratch folder and
        // removes it at the end of every download.
        if (!linkUp_ && std::filesystem::exists(root_.file("drive_c/lib/Device/Device")))
          findings_.fail("FinishPatch left the scratch folder");
        return;
      default:
        driver_->ClearPatch();
    }
  }

  void autoFocus() {
    int h = drawHandle(), port = int(rng_.below(20)) - 2, result = 0;
    switch (rng_.below(7)) {
      case 0:
        result = driver_->StartBlindAF(h);
        break;
      case 1: {
        std::vector<PvBlindAFChannelItem> items(rng_.below(8));
        for (auto& item : items) {
          item.channelOffset =
              rng_.pick<std::uint16_t>({0, 1, std::uint16_t(rng_.below(1024)), 1023, 1024, 65535});
          item.level = std::uint8_t(rng_.below(256));
        }
        int count = rng_.chance(5) ? -1 : int(items.size());
        result =
            driver_->SetBlindAFChannelData(h, port, count, rng_.chance(5) ? nullptr : items.data());
        break;
      }
      case 2:
        result = driver_->SendSpot(h, port, int(rng_.below(1000)) - 10);
        break;
      case 3:
        result = driver_->SendStartChannel(
            h, port, rng_.pick({-1, 0, 1, 100, 1023, 1024, INT_MAX, INT_MIN}));
        break;
      case 4:
        result = finishBlindAF(h);
        break;
      case 5:
        result = driver_->ClearBlindAF();
        break;
      default:
        sendSelection(h);
    }
    if (result != 0)
      findings_.fail("an auto-focus call returned other than 0") << result;
  }

  // FinishBlindAF sends the levels to the bound console, numbered one after
  // another, and nothing for a handle that names none.
  int finishBlindAF(int h) {
    Inbox* inbox = inboxOf(h, &Target::focus);
    if (inbox)
      inbox->settle(findings_, 0);
    int result = driver_->FinishBlindAF(h);
    int sequence = bound(h) ? focusSequence_++ : -1;
    if (!inbox)
      return result;
    inbox->expect([sequence](const Bytes& d) -> std::string {
      if (d.size() < 24 || d[0] != 0x00 || d[1] != 0x11 || d[10] != 0xFF || d[4] != 0 || d[23] != 0)
        return "an auto-focus datagram with a bad header";
      if (24 + std::size_t(d[6] | (d[7] << 8)) != d.size())
        return "an auto-focus datagram whose length field is not its size";
      if ((d[2] | (d[3] << 8)) != (sequence & 0xFFFF))
        return "auto-focus sequence " + std::to_string(d[2] | (d[3] << 8)) + ", expected " +
               std::to_string(sequence);
      return "";
    });
    inbox->settle(findings_, 0);
    return result;
  }

  void sendSelection(int h) {
    int count = int(rng_.below(6)) - 1, parts = 0;
    std::vector<PvBlindAFSelectionItem> items;
    for (int i = 0; i < count; ++i) {
      const char* type = rng_.pick<const char*>({"", "Spot", nullptr});
      int numParts = int(rng_.below(3));
      items.push_back({type, int(rng_.below(70000)), numParts, int(rng_.below(2))});
      parts += numParts;
    }
    std::vector<PvBlindAFPart> partRecords(std::size_t(parts), PvBlindAFPart{1, 2, 3, 4, 5});
    bool noItems = rng_.chance(10), noParts = rng_.chance(10);
    driver_->SendBlindAFSelection(h, count, noItems ? nullptr : items.data(),
                                  noParts ? nullptr : partRecords.data());
  }

  void pauseBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng_.below(3))); }

  void reload() {
    unloadAndCheck();
    load();
  }

  // Lingers once, on the first inbox: loopback delivers to all within that time.
  void settleInboxes(int lingerMs) {
    for (auto& inbox : inboxes_) {
      inbox->settle(findings_, lingerMs);
      lingerMs = 0;
    }
  }

  // The local patch route's folders: a library with two device files, and
  // the console's work folder.
  void writePatchLibrary() {
    writeFile(root_.file("registry.reg"),
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dorvatine\\Dorvatine Halcyn\\Directories]\r\n"
              "\"LibraryDir\"=\"C:\\\\lib\"\r\n\"WorkDir\"=\"C:\\\\work\"\r\n\r\n");
    std::filesystem::create_directories(root_.file("drive_c/work"));
    std::string library = root_.file("drive_c/lib/Device/");
    writeFile(library + "VistrelConvertTable.csv", "VistrelName,HalcynID\nSpot 575 Profile,7\n");
    writeFile(library + "IdToNameTable.csv", "HalcynID,HalcynName\n7,Spot 575\n");
    for (auto [name, row, id] : {std::array<std::string, 3>{"Channel", "1,Channel,Dim,1,0,0,", "1"},
                                 {"Spot 575", "7,Spot 575,Spot575,2,540,270,", "7"}}) {
      std::string command = shellQuoted(PV_PYTHON3) + " " + shellQuoted(PV_ZIP_TOOL) + " entries " +
                            shellQuoted(library + name + ".dhf");
      for (const std::string& entry : std::vector<std::string>{
               "Device.csv=DeviceId,Name,ShortName,FamilyId,SpanPan,SpanTilt,UserData\n" + row,
               "Parameter.csv=ParameterId,ParameterType,Name,ParameterNo,Mode,DeviceId,Resolution,"
               "GroupType,PriorityRule,Track,Home,MsbOffset,LsbOffset,Invert,ProfileIdx,"
               "ParTypeRepeatCount,ExcludeFromLib,UserData,CatData,CatEnum\n" +
                   id + "01,1,Intensity,1,0," + id + ",8,1,0,1,0,1,0,0,0,1,0,,,",
               "Step.csv=StepId,StepNo,Name,ParameterId,DeviceId,MinValue,MaxValue,Type,Time,"
               "DarkGel,StopperUp,StopperDown,RelativeSensitivity,CatData,CatEnum\n1,1,Full," +
                   id + "01," + id + ",0,255,0,0,0,0,0,0,,",
               "WheelAssignment.csv=WheelAssignmentID,ParameterID,DeviceID,BankID,PageNo,WheelNo,"
               "Sensitivity"})
        command += " " + shellQuoted(entry + "\n");
      if (std::system(command.c_str()) != 0)
        throw std::runtime_error("could not write a device file: " + command);
    }
  }

  std::string path_;
  bool full_;
  int ports_;
  Rng rng_;
  std::uint64_t streamerSeed_;
  Findings findings_;
  TempRoot root_;  // outlives every load
  std::unique_ptr<ConsoleSoftware> consoleSoftware_;
  std::vector<std::unique_ptr<Console>> consoles_;
  std::vector<std::unique_ptr<Inbox>> inboxes_;
  std::vector<Target> targets_;
  std::unique_ptr<Streamer> streamer_;
  std::unique_ptr<DriverLibrary> driver_;
  int tasksBeforeLoad_ = 0;

  std::array<Slot, kSlots> slots_{};
  std::vector<int> released_;
  std::vector<DeviceDescriptor> detected_;  // records of earlier detections
  bool detecting_ = false;
  int detectFrame_ = 0;             // the streamer's frame when the detection (re)started
  std::uint64_t detectDrops_ = 0;   // the kernel's drops on port 0's socket then
  int droppedDuringDetection_ = 0;  // detections not held to every console
  bool linkUp_ = false;             // the patch calls take the console connection's route
  int focusSequence_ = 0;
};

void walk(const char* path, bool full, const char* test) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // a crash must not swallow the seed
  auto now = std::uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
  std::uint64_t seed =
      envNumber("PV_HOST_SEQUENCE_SEED", (now ^ std::uint64_t(getpid())) % 1000000007);
  long steps = long(envNumber("PV_HOST_SEQUENCE_STEPS", 2000));
  char self[4096] = {};
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string replay = "PV_HOST_SEQUENCE_SEED=" + std::to_string(seed) +
                       " PV_HOST_SEQUENCE_STEPS=" + std::to_string(steps) + " " + PV_ISOLATED +
                       " " + (length > 0 ? self : "host_sequence_test") +
                       " --gtest_filter=HostSequence." + test;
  std::printf("host sequence %s: seed %llu, %ld steps; replay: %s\n", test,
              static_cast<unsigned long long>(seed), steps, replay.c_str());
  SCOPED_TRACE("replay: " + replay);
  auto start = Clock::now();
  HostSequence(path, full, seed).run(steps);
  std::printf("host sequence %s: %.1f s\n", test,
              std::chrono::duration<double>(Clock::now() - start).count());
}

TEST(HostSequence, PvHalcyn) {
  walk(PV_HALCYN_LIB, true, "PvHalcyn");
}

TEST(HostSequence, Pvdorvatine) {
  walk(PV_DORVATINE_LIB, false, "Pvdorvatine");
}

}  // namespace
}  // namespace pvtest
