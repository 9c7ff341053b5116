// `watch`: the live monitor an integrator leaves running. Every port of the
// bound console with what its receiver saw (GetPortStatistics), and one
// port's levels, redrawn in place on an 80x24 terminal; plain lines once a
// second when the output is not a terminal.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/console.h"
#include "platform/options.h"
#include "platform/stop_request.h"
#include "tools/common/output.h"
#include "tools/host-sim/commands.h"
#include "tools/host-sim/host_session.h"
#include "tools/host-sim/listening.h"

namespace pv::hostsim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kScreenRows = 24;
constexpr std::size_t kScreenColumns = 80;
constexpr int kLevelsPerRow = 16;
constexpr int kRefreshMs = options::kStopPollMs;
constexpr double kRateSeconds = 1.0;  // datagrams per second over this long
constexpr std::uint32_t kStaleMs = 1000;
constexpr int kPlainLevels = 16;  // levels on a plain `levels` line

enum class Key { None, Left, Right, Up, Down, PageUp, PageDown, NextConsole, Format, Quit };

Key watchKey(platform::KeyPress press) {
  switch (press.code) {
    case platform::KeyCode::left:
      return Key::Left;
    case platform::KeyCode::right:
      return Key::Right;
    case platform::KeyCode::up:
      return Key::Up;
    case platform::KeyCode::down:
      return Key::Down;
    case platform::KeyCode::pageUp:
      return Key::PageUp;
    case platform::KeyCode::pageDown:
      return Key::PageDown;
    case platform::KeyCode::none:
      return Key::None;
    case platform::KeyCode::character:
      break;
  }
  switch (press.character) {
    case 'n':
    case '+':
      return Key::Right;
    case 'p':
    case '-':
      return Key::Left;
    case ' ':
      return Key::PageDown;
    case 'b':
      return Key::PageUp;
    case 'c':
    case '\t':
      return Key::NextConsole;
    case 'f':
      return Key::Format;
    case 'q':
      return Key::Quit;
    default:
      return Key::None;
  }
}

struct PortState {
  PvPortStatistics stats{};
  bool counted = false;  // the library answers GetPortStatistics
  std::uint32_t sampleStored = 0;
  Clock::time_point sampleTime{};
  double rate = 0;
};

std::string ageText(const PortState& port) {
  if (!port.counted)
    return "";
  if (port.stats.stored == 0 || port.stats.msSinceStored == PV_NEVER_STORED)
    return "never";
  char text[16];
  double seconds = port.stats.msSinceStored / 1000.0;
  if (seconds < 10)
    std::snprintf(text, sizeof text, "%.2fs", seconds);
  else if (seconds < 3600)
    std::snprintf(text, sizeof text, "%.0fs", seconds);
  else
    std::snprintf(text, sizeof text, ">1h");
  return text;
}

bool isStale(const PortState& port) {
  return port.counted && port.stats.stored > 0 && port.stats.msSinceStored >= kStaleMs;
}

bool isLive(const PortState& port) {
  return port.counted ? port.stats.stored > 0 && !isStale(port) : port.stats.channelCount > 0;
}

std::uint32_t refused(const PvPortStatistics& stats) {
  return stats.refusedShort + stats.refusedHeader + stats.refusedLong;
}

std::string levelText(unsigned char level, LevelFormat format) {
  char text[8];
  if (format == LevelFormat::Hex)
    std::snprintf(text, sizeof text, "%4x", level);
  else if (format == LevelFormat::Percent)
    std::snprintf(text, sizeof text, "%4d", (level * 100 + 127) / 255);
  else
    std::snprintf(text, sizeof text, "%4d", level);
  return text;
}

const char* formatName(LevelFormat format) {
  switch (format) {
    case LevelFormat::Hex:
      return "hex";
    case LevelFormat::Percent:
      return "percent";
    case LevelFormat::Decimal:
      break;
  }
  return "decimal";
}

class Monitor {
 public:
  explicit Monitor(CommandContext& context)
      : context_(context),
        driver_(context.driver),
        options_(context.options),
        format_(context.options.format),
        port_(context.options.port),
        ports_(context.driver.GetNumPorts()) {
    consoles_.push_back({context.handle, context.consoleAddress, {}});
    connectOthers();
  }

  void sample();
  std::vector<std::string> screen(double elapsed);
  std::vector<std::string> plainLines(double elapsed);
  void press(Key key);
  // Levels get a second to arrive before the monitor says none do.
  bool nothingArrives(double elapsed) const;

 private:
  struct Console {
    int handle;
    std::string address;
    std::vector<PortState> ports;
  };
  void connectOthers();
  Console& current() { return consoles_[selected_]; }
  std::string overviewCell(int port);
  std::vector<std::string> levelRows(int rows);
  int pageSize(int rows) const { return rows * kLevelsPerRow; }

  CommandContext& context_;
  DriverLibrary& driver_;
  const Options& options_;
  LevelFormat format_;
  int port_;
  int ports_;
  int page_ = 0;
  std::size_t selected_ = 0;
  std::vector<Console> consoles_;
  std::vector<std::unique_ptr<ConsoleBinding>> others_;
};

// The other detected consoles are bound too, so keys can move between them.
void Monitor::connectOthers() {
  for (const auto& record : context_.detected) {
    std::string address = recordAddressText(record);
    if (address == context_.consoleAddress)
      continue;
    int prior = 0;
    int handle = driver_.Connect(&record, &prior) & 0xFFFF;
    if (handle == kNoHandle)
      continue;
    others_.push_back(std::make_unique<ConsoleBinding>(driver_, handle));
    consoles_.push_back({handle, address, {}});
  }
}

void Monitor::sample() {
  auto now = Clock::now();
  for (Console& console : consoles_) {
    console.ports.resize(static_cast<std::size_t>(ports_));
    for (int p = 0; p < ports_; ++p) {
      PortState& port = console.ports[static_cast<std::size_t>(p)];
      port.stats = PvPortStatistics{};
      port.stats.size = sizeof port.stats;
      port.counted = driver_.GetPortStatistics &&
                     driver_.GetPortStatistics(console.handle, p, &port.stats) == 1;
      if (!port.counted)
        port.stats.channelCount = driver_.GetNumChannels(console.handle, p);
      double seconds = std::chrono::duration<double>(now - port.sampleTime).count();
      if (seconds >= kRateSeconds) {
        bool first = port.sampleTime == Clock::time_point{};
        port.rate = first ? 0 : (port.stats.stored - port.sampleStored) / seconds;
        port.sampleStored = port.stats.stored;
        port.sampleTime = now;
      }
    }
  }
}

bool Monitor::nothingArrives(double elapsed) const {
  if (elapsed * 1000.0 < kStaleMs)
    return false;
  const Console& console = consoles_[selected_];
  for (const PortState& port : console.ports) {
    if (isLive(port))
      return false;
  }
  return true;
}

void Monitor::press(Key key) {
  switch (key) {
    case Key::Right:
      port_ = (port_ + 1) % ports_;
      page_ = 0;
      break;
    case Key::Left:
      port_ = (port_ + ports_ - 1) % ports_;
      page_ = 0;
      break;
    case Key::Down:
    case Key::PageDown:
      ++page_;  // bounded when drawn
      break;
    case Key::Up:
    case Key::PageUp:
      page_ = page_ > 0 ? page_ - 1 : 0;
      break;
    case Key::NextConsole:
      selected_ = (selected_ + 1) % consoles_.size();
      break;
    case Key::Format:
      format_ = format_ == LevelFormat::Decimal ? LevelFormat::Hex
                : format_ == LevelFormat::Hex   ? LevelFormat::Percent
                                                : LevelFormat::Decimal;
      break;
    case Key::None:
    case Key::Quit:
      break;
  }
}

// A hint broken at spaces into screen-wide lines, none of it cut off;
// continuation lines are indented.
std::vector<std::string> wrapped(const std::string& text) {
  constexpr std::size_t kIndent = 2;
  std::vector<std::string> lines;
  std::string rest = text;
  std::size_t width = kScreenColumns;
  while (rest.size() > width) {
    std::size_t space = rest.rfind(' ', width);
    std::size_t end = space != std::string::npos && space > 0 ? space : width;
    lines.push_back(std::string(lines.empty() ? 0 : kIndent, ' ') + rest.substr(0, end));
    rest.erase(0, end < rest.size() && rest[end] == ' ' ? end + 1 : end);
    width = kScreenColumns - kIndent;
  }
  lines.push_back(std::string(lines.empty() ? 0 : kIndent, ' ') + rest);
  return lines;
}

// ">port chans dgr/s refused last STALE", 39 columns.
std::string Monitor::overviewCell(int port) {
  const PortState& state = current().ports[static_cast<std::size_t>(port)];
  char cell[64];
  if (!state.counted) {
    std::snprintf(cell, sizeof cell, "%c%2d %5d %29s", port == port_ ? '>' : ' ', port,
                  state.stats.channelCount, "");
  } else {
    std::snprintf(cell, sizeof cell, "%c%2d %5d %7.1f %7u %7s %-5s", port == port_ ? '>' : ' ',
                  port, state.stats.channelCount, state.rate, refused(state.stats),
                  ageText(state).c_str(), isStale(state) ? "STALE" : "");
  }
  return cell;
}

std::vector<std::string> Monitor::levelRows(int rows) {
  PortLevels levels = readPort(driver_, current().handle, port_, options_.channels);
  int count = static_cast<int>(levels.levels.size());
  int pages = count == 0 ? 1 : (count + pageSize(rows) - 1) / pageSize(rows);
  page_ = page_ < pages ? page_ : pages - 1;
  int first = page_ * pageSize(rows);
  char header[96];
  const PvPortStatistics& stats = current().ports[static_cast<std::size_t>(port_)].stats;
  std::snprintf(header, sizeof header,
                "port %d: %d channels (%s), page %d/%d; refused short/header/long %u/%u/%u", port_,
                levels.channelCount, formatName(format_), page_ + 1, pages, stats.refusedShort,
                stats.refusedHeader, stats.refusedLong);
  std::vector<std::string> lines{header};
  for (int row = 0; row < rows; ++row) {
    int start = first + row * kLevelsPerRow;
    if (start >= count)
      break;
    char label[16];
    std::snprintf(label, sizeof label, "%4d:", start + 1);  // channels count from 1
    std::string line = label;
    for (int i = start; i < count && i < start + kLevelsPerRow; ++i)
      line += levelText(levels.levels[static_cast<std::size_t>(i)], format_);
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Monitor::screen(double elapsed) {
  char title[120];
  std::snprintf(title, sizeof title, "host-sim watch  %s (console %zu of %zu)  port %d  %.1f s",
                current().address.c_str(), selected_ + 1, consoles_.size(), port_, elapsed);
  std::vector<std::string> lines{title};
  lines.push_back(" pt chans   dgr/s refused    last        pt chans   dgr/s refused    last");
  int half = (ports_ + 1) / 2;
  for (int row = 0; row < half; ++row) {
    std::string line = overviewCell(row);
    if (row + half < ports_)
      line += " " + overviewCell(row + half);
    lines.push_back(line);
  }
  if (nothingArrives(elapsed)) {
    for (auto& line : listeningLines(ports_, current().address, options_.detectMs)) {
      for (auto& part : wrapped(line))
        lines.push_back(part);
    }
  } else {
    lines.emplace_back();
  }
  int rows = kScreenRows - static_cast<int>(lines.size()) - 2;  // level header, keys
  for (auto& line : levelRows(rows))
    lines.push_back(line);
  lines.resize(kScreenRows - 1);
  lines.push_back("keys: <- -> port  up/down page  c console  f format  q or Ctrl-C quit");
  // A line wider than the screen would wrap and scroll the whole redraw.
  for (auto& line : lines)
    line.resize(std::min(line.size(), std::size_t{kScreenColumns}));
  return lines;
}

std::vector<std::string> Monitor::plainLines(double elapsed) {
  char text[96];
  std::snprintf(text, sizeof text, "watch %s t=%.1f", current().address.c_str(), elapsed);
  std::vector<std::string> lines{text};
  for (int p = 0; p < ports_; ++p) {
    const PortState& port = current().ports[static_cast<std::size_t>(p)];
    std::string line =
        "port " + std::to_string(p) + " channels=" + std::to_string(port.stats.channelCount);
    if (port.counted) {
      std::snprintf(text, sizeof text, " rate=%.1f stored=%u refused=%u last=%s%s", port.rate,
                    port.stats.stored, refused(port.stats), ageText(port).c_str(),
                    isStale(port) ? " stale" : "");
      line += text;
    }
    lines.push_back(line);
  }
  PortLevels levels = readPort(driver_, current().handle, port_, options_.channels);
  std::string line = "levels port=" + std::to_string(port_) + " first=1:";
  for (std::size_t i = 0; i < levels.levels.size() && i < kPlainLevels; ++i)
    line += " " + std::to_string(levels.levels[i]);
  lines.push_back(line);
  return lines;
}

void draw(const std::vector<std::string>& lines, bool first) {
  std::string text = first ? "\x1b[?25l\x1b[H\x1b[2J" : "\x1b[H";
  for (std::size_t i = 0; i < lines.size(); ++i)
    text += lines[i] + (i + 1 < lines.size() ? "\x1b[K\r\n" : "\x1b[K");
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Plain lines once a second, and what to try whenever the levels stop.
void runPlain(Monitor& monitor, double elapsed, bool& silent, int detectMs, int ports,
              const std::string& from) {
  for (auto& line : monitor.plainLines(elapsed))
    tools::printLine(line);
  bool nothing = monitor.nothingArrives(elapsed);
  if (nothing && !silent) {
    tools::printLine("nothing arrives");
    for (auto& line : listeningLines(ports, from, detectMs))
      tools::printLine(line);
  }
  silent = nothing;
}

}  // namespace

// Keys are read only while the screen is drawn: plain lines need none.
std::unique_ptr<platform::KeyInput> keyInput(bool wanted) {
  return wanted ? std::make_unique<platform::KeyInput>() : nullptr;
}

Key nextKey(platform::KeyInput* keys, int ms) {
  if (!keys) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return Key::None;
  }
  return watchKey(keys->next(ms));
}

int runWatch(CommandContext& context) {
  const Options& options = context.options;
  platform::StopRequestScope stopRequests;
  // The screen needs a terminal that takes escape sequences; anything else
  // gets the plain lines.
  bool terminal = platform::outputIsInteractive() && platform::startEscapeSequences();
  Monitor monitor(context);
  auto keys = keyInput(terminal);
  auto start = Clock::now();
  auto nextPlain = start;
  bool first = true;
  bool silent = false;
  for (;;) {
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    monitor.sample();
    if (terminal) {
      draw(monitor.screen(elapsed), first);
    } else if (Clock::now() >= nextPlain) {
      runPlain(monitor, elapsed, silent, options.detectMs, context.driver.GetNumPorts(),
               context.consoleAddress);
      nextPlain += std::chrono::seconds(1);
    }
    first = false;
    if ((options.seconds && elapsed >= *options.seconds) || platform::stopRequested())
      break;
    Key key = nextKey(keys.get(), kRefreshMs);
    if (key == Key::Quit)
      break;
    monitor.press(key);
  }
  keys.reset();
  if (terminal) {
    std::fputs("\x1b[?25h\r\n", stdout);
    std::fflush(stdout);
    platform::endEscapeSequences();
  }
  return kExitOk;
}

}  // namespace pv::hostsim
