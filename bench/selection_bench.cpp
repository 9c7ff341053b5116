// Benchmark of PvHalcyn's SendBlindAFSelection, loaded as the host loads it,
// with console software on this machine: an "RTInterface" window (a thread of
// this program) takes and answers every record. Times are the processor time
// of the host's thread in the call; the window's thread is not counted.
//
//   Selection/items:N/descending:0   N items of one set type, spots 1 to N
//   Selection/items:N/descending:1   the same items, spots N down to 1
//
// Each item has one part, as a fixture of one DMX part does; the auto-focus
// log is emptied between calls (not timed).
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_driver.h"
#include "platform/window_message.h"

namespace {

const char kRegistry[] = "Windows Registry Editor Version 5.00\r\n\r\n";

// The console software's window, answering every copy-data message.
class ConsoleWindow {
 public:
  ConsoleWindow() {
    if (pv::platform::windowEndpointCreate("RTInterface", window_) != 0)
      std::abort();
    thread_ = std::thread([this] {
      pv::platform::CopyDataMessage message;
      while (!stop_.load())
        pv::platform::windowEndpointReceive(window_, message, 1, 100);
    });
  }
  ~ConsoleWindow() {
    stop_.store(true);
    thread_.join();
    pv::platform::windowEndpointClose(window_);
  }
  ConsoleWindow(const ConsoleWindow&) = delete;
  ConsoleWindow& operator=(const ConsoleWindow&) = delete;

 private:
  pv::platform::WindowEndpoint* window_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct SelectionDriver : pvbench::HalcynUnderRoot {
  SelectionDriver() : HalcynUnderRoot(kRegistry) { load(); }
};

SelectionDriver& selectionDriver() {
  static SelectionDriver driver;
  static ConsoleWindow window;
  return driver;
}

void Selection(benchmark::State& state) {
  SelectionDriver& driver = selectionDriver();
  int count = static_cast<int>(state.range(0));
  bool descending = state.range(1) != 0;
  static char type[] = "Spot";
  std::vector<PvBlindAFSelectionItem> items(static_cast<std::size_t>(count));
  std::vector<PvBlindAFPart> parts(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    int spot = descending ? count - i : i + 1;
    items[std::size_t(i)] = PvBlindAFSelectionItem{type, spot, 1, 1};
    parts[std::size_t(i)] = PvBlindAFPart{i, spot, spot / 512, spot % 512, 16};
  }
  for (auto _ : state) {
    driver.SendBlindAFSelection(0, count, items.data(), parts.data());
    state.PauseTiming();
    driver.ClearBlindAF();
    state.ResumeTiming();
  }
  state.counters["per_item"] = benchmark::Counter(
      count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(Selection)
    ->ArgNames({"items", "descending"})
    ->ArgsProduct({{1000, 10000, 40000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
