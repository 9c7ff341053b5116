// Benchmarks of the DMX path of PvHalcyn, loaded as the host loads it. Run
// through bench/run.sh, which gives them a network namespace of their own.
//
//   ReceiveThroughput          datagrams stored per second from a blasting sender,
//                              by the driver and by a bare recvfrom loop, and their ratio
//   ArrivalToBuffer            send-to-visible latency of one datagram
//   GetChannel / GetChannels / GetPortBuffer   cost of the polling entry points
//   IdleProcessorTime          processor time of a bound, idle driver over 5 s
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/select.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp_socket.h"
#include "pvdriver/host_api.h"
#include "pvdriver/host_api_loader.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using pv::platform::ipv4FromOctets;

struct Driver : pvdriver::EntryPoints {
  void* handle = nullptr;

  Driver() {
    handle = dlopen(PV_HALCYN_LIB, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      std::fprintf(stderr, "%s\n", dlerror());
      std::abort();
    }
    pvdriver::MissingEntryPoints missing =
        pvdriver::bindEntryPoints(*this, [this](const char* name) { return dlsym(handle, name); });
    if (!missing.common.empty())
      std::abort();
  }
  ~Driver() { dlclose(handle); }

  int bind(std::uint32_t address) {
    PvDeviceDescriptor d{};
    std::memcpy(d.driverName, PV_DRIVER_NAME, static_cast<int>(sizeof PV_DRIVER_NAME));
    std::memcpy(d.address, &address, 4);
    return Connect(&d, nullptr);
  }
};

const std::uint32_t kConsole = ipv4FromOctets(127, 0, 0, 2);
const std::uint32_t kHost = ipv4FromOctets(127, 0, 0, 1);

std::vector<std::uint8_t> datagram(std::uint32_t sequence, int levels = 512) {
  std::vector<std::uint8_t> d(24 + size_t(levels), 0x40);
  std::fill(d.begin(), d.begin() + 24, 0);
  d[6] = levels & 0xFF;
  d[7] = levels >> 8;
  std::memcpy(d.data() + 24, &sequence, 4);
  return d;
}

// Datagrams the kernel dropped for lack of receive buffer room, in this namespace.
long udpReceiveDrops() {
  std::ifstream snmp("/proc/net/snmp");
  std::string header, values, line;
  while (std::getline(snmp, line)) {
    if (line.rfind("Udp:", 0) == 0) {
      if (header.empty()) {
        header = line;
      } else {
        values = line;
        break;
      }
    }
  }
  std::istringstream names(header), numbers(values);
  std::string name, number;
  while (names >> name && numbers >> number) {
    if (name == "RcvbufErrors")
      return std::stol(number);
  }
  return 0;
}

constexpr int kBlast = 40000;

pv::platform::SocketHandle boundSocket(pv::platform::Ipv4 address, std::uint16_t port) {
  pv::platform::SocketHandle socket = pv::platform::kNoSocket;
  pv::platform::udpOpenBound(address, port, socket);
  return socket;
}

// Sends kBlast datagrams round-robin over 16 ports as fast as the sender can.
void blast(pv::platform::SocketHandle sender) {
  for (std::uint32_t i = 1; i <= kBlast; ++i) {
    auto d = datagram(i);
    pv::platform::udpSendTo(sender, d.data(), int(d.size()), kHost, std::uint16_t(4097 + i % 16));
  }
}

// One blast into the driver: the stored datagrams per second.
double driverRound(pv::platform::SocketHandle sender) {
  Driver driver;
  int handle = driver.bind(kConsole);
  long drops = udpReceiveDrops();
  auto start = Clock::now();
  blast(sender);
  // The last datagram goes to port kBlast % 16; wait until its sequence shows.
  std::uint32_t last = 0;
  auto deadline = start + std::chrono::seconds(5);
  unsigned char levels[4];
  do {
    driver.GetChannels(handle, kBlast % 16, 0, levels, 4);
    std::memcpy(&last, levels, 4);
  } while (last != kBlast && Clock::now() < deadline);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double stored = double(kBlast - (udpReceiveDrops() - drops));
  driver.Disconnect(handle);
  return stored / seconds;
}

// The same blast into a bare select and recvfrom loop over 16 sockets that
// copies each datagram's levels once, as the driver does.
double bareRound(pv::platform::SocketHandle sender) {
  pv::platform::SocketHandle sockets[16];
  for (int p = 0; p < 16; ++p)
    sockets[p] = boundSocket(0, std::uint16_t(4097 + p));
  long drops = udpReceiveDrops();
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    unsigned char buffer[1024];
    unsigned char levels[1000];
    while (!done.load()) {
      fd_set set;
      FD_ZERO(&set);
      for (auto s : sockets)
        FD_SET(int(s), &set);
      timeval tv{0, 100000};
      if (select(int(sockets[15]) + 1, &set, nullptr, nullptr, &tv) <= 0)
        continue;
      for (int p = 0; p < 16; ++p) {
        if (!FD_ISSET(int(sockets[p]), &set))
          continue;
        int n = 0;
        pv::platform::Ipv4 from = 0;
        if (pv::platform::udpReceiveFrom(sockets[p], buffer, sizeof buffer, n, from) != 0 ||
            n <= 24)
          continue;
        std::memcpy(levels, buffer + 24, size_t(n - 24));
        std::uint32_t sequence;
        std::memcpy(&sequence, levels, 4);
        if (sequence == kBlast)
          done.store(true);
        benchmark::DoNotOptimize(levels);
      }
    }
  });
  auto start = Clock::now();
  blast(sender);
  auto deadline = start + std::chrono::seconds(5);
  while (!done.load() && Clock::now() < deadline)
    std::this_thread::yield();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  done.store(true);
  receiver.join();
  for (auto s : sockets)
    pv::platform::socketClose(s);
  double stored = double(kBlast - (udpReceiveDrops() - drops));
  return stored / seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Alternates driver and bare rounds so that both see the same machine load.
void ReceiveThroughput(benchmark::State& state) {
  auto sender = boundSocket(kConsole, 0);
  std::vector<double> driverRates, bareRates;
  for (auto _ : state) {
    for (int round = 0; round < 7; ++round) {
      driverRates.push_back(driverRound(sender));
      bareRates.push_back(bareRound(sender));
    }
  }
  state.counters["driver_per_s"] = median(driverRates);
  state.counters["bare_per_s"] = median(bareRates);
  state.counters["ratio"] = median(driverRates) / median(bareRates);
  pv::platform::socketClose(sender);
}

void ArrivalToBuffer(benchmark::State& state) {
  Driver driver;
  int handle = driver.bind(kConsole);
  auto sender = boundSocket(kConsole, 0);
  std::vector<double> micros;
  std::uint8_t level = 0;
  for (auto _ : state) {
    level = std::uint8_t(level == 255 ? 1 : level + 1);
    std::vector<std::uint8_t> d(24 + 512, level);
    std::fill(d.begin(), d.begin() + 24, 0);
    d[6] = 0;
    d[7] = 2;
    auto start = Clock::now();
    pv::platform::udpSendTo(sender, d.data(), int(d.size()), kHost, 4097);
    while (driver.GetChannel(handle, 0, 511) != level) {
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    // Let the receiver go back to its wait, as between frames of a real console.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  pv::platform::socketClose(sender);
  driver.Disconnect(handle);
}

// A bound console with 512 levels on port 0, for the polling benchmarks.
struct Polled {
  Driver driver;
  int handle = driver.bind(kConsole);
  Polled() {
    auto sender = boundSocket(kConsole, 0);
    auto d = datagram(7);
    pv::platform::udpSendTo(sender, d.data(), int(d.size()), kHost, 4097);
    while (driver.GetChannel(handle, 0, 0) != 7)
      std::this_thread::yield();
    pv::platform::socketClose(sender);
  }
  ~Polled() { driver.Disconnect(handle); }
};

void GetChannel(benchmark::State& state) {
  Polled polled;
  int channel = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(polled.driver.GetChannel(polled.handle, 0, channel));
    channel = (channel + 1) & 511;
  }
}

void GetChannels(benchmark::State& state) {
  Polled polled;
  unsigned char levels[512];
  for (auto _ : state) {
    benchmark::DoNotOptimize(polled.driver.GetChannels(polled.handle, 0, 0, levels, 512));
    benchmark::ClobberMemory();
  }
}

void GetPortBuffer(benchmark::State& state) {
  Polled polled;
  unsigned char* buffer = nullptr;
  for (auto _ : state) {
    benchmark::DoNotOptimize(polled.driver.GetPortBuffer(polled.handle, 0, &buffer));
    benchmark::DoNotOptimize(buffer);
  }
}

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void IdleProcessorTime(benchmark::State& state) {
  Driver driver;
  int handle = driver.bind(kConsole);
  for (auto _ : state) {
    double before = processSeconds();
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["cpu_ms_in_5s"] = (processSeconds() - before) * 1000.0;
  }
  driver.Disconnect(handle);
}

BENCHMARK(ReceiveThroughput)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ArrivalToBuffer)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetChannel);
BENCHMARK(GetChannels);
BENCHMARK(GetPortBuffer);
BENCHMARK(IdleProcessorTime)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
