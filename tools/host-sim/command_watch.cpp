#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "tools/host-sim/commands.h"

namespace pv::hostsim {
namespace {

constexpr double kDefaultSeconds = 5.0;
constexpr auto kRefresh = std::chrono::milliseconds(100);
constexpr int kLevelsPerRow = 32;

volatile std::sig_atomic_t interrupted = 0;
extern "C" void onInterrupt(int) {
  interrupted = 1;
}

std::string portSummary(DriverLibrary& driver, int handle) {
  std::string text = "channel counts:";
  int ports = driver.GetNumPorts();
  for (int port = 0; port < ports; ++port) {
    text += " " + std::to_string(port) + ":" + std::to_string(driver.GetNumChannels(handle, port));
  }
  return text;
}

// The levels as rows of 32 hex pairs, each row led by its first channel number.
std::string levelGrid(const std::vector<unsigned char>& levels) {
  std::string grid;
  char cell[32];
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (i % kLevelsPerRow == 0) {
      std::snprintf(cell, sizeof cell, "%4zu ", i);
      grid += cell;
    }
    std::snprintf(cell, sizeof cell, " %02x", levels[i]);
    grid += cell;
    if ((i + 1) % kLevelsPerRow == 0 || i + 1 == levels.size())
      grid += "\x1b[K\n";
  }
  return grid;
}

void drawFrame(CommandContext& context, double elapsed, bool first) {
  const Options& options = context.options;
  PortLevels port = readPort(context.driver, context.handle, options.port, options.channels);
  std::string screen = first ? "\x1b[H\x1b[2J" : "\x1b[H";
  char header[160];
  std::snprintf(header, sizeof header,
                "host-sim watch  console %s  handle %d  port %d  channels %d  %.1f s\x1b[K\n",
                context.consoleAddress.c_str(), context.handle, options.port, port.channelCount,
                elapsed);
  screen += header;
  screen += portSummary(context.driver, context.handle) + "\x1b[K\n\x1b[K\n";
  screen += port.levels.empty() ? "(no levels on this port yet)\x1b[K\n" : levelGrid(port.levels);
  screen += "\x1b[J";
  std::fwrite(screen.data(), 1, screen.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int runWatch(CommandContext& context) {
  double seconds = context.options.seconds.value_or(kDefaultSeconds);
  auto previous = std::signal(SIGINT, onInterrupt);
  auto start = std::chrono::steady_clock::now();
  bool first = true;
  for (;;) {
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    drawFrame(context, elapsed, first);
    first = false;
    if (elapsed >= seconds || interrupted)
      break;
    std::this_thread::sleep_for(kRefresh);
  }
  std::signal(SIGINT, previous);
  return kExitOk;
}

}  // namespace pv::hostsim
