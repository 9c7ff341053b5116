/*
 * Builds the text screens of host-sim's interactive watch and applies its keys. WatchMonitor keeps
 * a roster of consoles, the selected console by address, the shown port, two page counters and the
 * level format; sample advances the roster, press changes the view state, and screen renders one
 * frame fitted to the window. The ports view shows a grid of every port of the selected console,
 * two status lines and the levels of the shown port; the consoles view shows one row per console.
 * Pages are bounded only while drawing, so press may move a page past the end and the next screen
 * pulls it back.
 */
#include "tools/host-sim/watch_monitor.h"

#include <algorithm>
#include <cstdio>

#include "platform/socket_owners.h"
#include "protocol/wire_format.h"
#include "tools/common/hex_text.h"
#include "tools/host-sim/listening.h"

namespace pv::hostsim {
namespace {

// A grid row holds as many cells of this width as fit with one space between them.
constexpr int kWideCell = 39;     // ">pt chans dgr/s refused last STALE"
constexpr int kNarrowCell = 28;   // without the refused count
constexpr int kLabelColumns = 5;  // "  17:"
constexpr int kCellColumns = 4;   // one level
constexpr int kStatusLines = 2;
constexpr auto kNoticeTime = std::chrono::seconds(4);
constexpr auto kBusyLookupTime = std::chrono::seconds(5);
// The test message of the `m` key: note on, middle C, full velocity.
const std::vector<std::uint8_t> kTestMidi = {0x90, 0x3C, 0x7F};

// Only cuts; a line shorter than columns is returned unpadded.
std::string fit(std::string line, int columns) {
  if (static_cast<int>(line.size()) > columns)
    line.resize(static_cast<std::size_t>(columns));
  return line;
}

int overviewColumns(int columns, bool wide) {
  int cell = wide ? kWideCell : kNarrowCell;
  // n cells need n * cell + (n - 1) columns, so n = (columns + 1) / (cell + 1); 80 columns give 81
  // / 40 = 2 wide cells, and at least one cell is always used.
  return std::max(1, (columns + 1) / (cell + 1));
}

bool wideCells(int columns) {
  // Wide cells are used only when two fit side by side, which starts at 79 columns.
  return overviewColumns(columns, true) >= 2;
}

// Levels per row: a multiple of 8 that fits, 8 to 32.
int levelsPerRow(int columns) {
  // For example 80 columns: (80 - 5) / 4 = 18, rounded down to 16; 200 columns give 48, clamped to
  // 32.
  int fits = (columns - kLabelColumns) / kCellColumns;
  return std::clamp(fits / 8 * 8, 8, 32);
}

std::string secondsText(double seconds) {
  char text[24];
  // Under 10 seconds one decimal ("3.4 s"), otherwise whole seconds ("42 s").
  std::snprintf(text, sizeof text, seconds < 10 ? "%.1f s" : "%.0f s", seconds);
  return text;
}

}  // namespace

WatchKey watchKey(platform::KeyPress press) {
  // Named keys map directly; only character presses fall through to the letter table below.
  switch (press.code) {
    case platform::KeyCode::left:
      return WatchKey::Left;
    case platform::KeyCode::right:
      return WatchKey::Right;
    case platform::KeyCode::up:
      return WatchKey::Up;
    case platform::KeyCode::down:
      return WatchKey::Down;
    case platform::KeyCode::pageUp:
      return WatchKey::PageUp;
    case platform::KeyCode::pageDown:
      return WatchKey::PageDown;
    case platform::KeyCode::redraw:
      return WatchKey::Redraw;
    case platform::KeyCode::none:
      return WatchKey::None;
    case platform::KeyCode::character:
      break;
  }
  // The same letters as KeyReader::next, plus v for the view and m for the MIDI test.
  switch (press.character) {
    case 'n':
    case '+':
      return WatchKey::Right;
    case 'p':
    case '-':
      return WatchKey::Left;
    case ' ':
      return WatchKey::PageDown;
    case 'b':
      return WatchKey::PageUp;
    case 'c':
    case '\t':
      return WatchKey::NextConsole;
    case 'f':
      return WatchKey::Format;
    case 'v':
      return WatchKey::View;
    case 'm':
      return WatchKey::Midi;
    case 'q':
      return WatchKey::Quit;
    default:
      return WatchKey::None;
  }
}

// ports_ is fixed at the driver's port count for the monitor's lifetime; the console already
// connected by the command becomes the roster's first entry and the selection.
WatchMonitor::WatchMonitor(CommandContext& context)
    : context_(context),
      driver_(context.driver),
      roster_(context.driver, !context.options.address, context.options.address,
              context.options.detectMs, context.driver.StartPatch != nullptr),
      format_(context.options.format),
      port_(context.options.port),
      ports_(context.driver.GetNumPorts()),
      selected_(context.consoleAddress) {
  roster_.add(context.detected, context.consoleAddress, context.handle, Clock::now());
}

void WatchMonitor::sample(Clock::time_point now) {
  roster_.poll(now);
  roster_.sample(now);
  roster_.refreshLink();
}

// The selection is looked up by address on every call; when that address is gone, the first
// console is used, which current() relies on the roster never being empty for.
std::size_t WatchMonitor::selectedIndex() const {
  const auto& consoles = roster_.consoles();
  for (std::size_t i = 0; i < consoles.size(); ++i) {
    if (consoles[i].address == selected_)
      return i;
  }
  return 0;
}

const RosterConsole& WatchMonitor::current() const {
  return roster_.consoles()[selectedIndex()];
}

std::vector<std::size_t> WatchMonitor::boundConsoles() const {
  std::vector<std::size_t> bound;
  for (std::size_t i = 0; i < roster_.consoles().size(); ++i) {
    if (roster_.consoles()[i].bound())
      bound.push_back(i);
  }
  return bound;
}

void WatchMonitor::press(WatchKey key, Clock::time_point now) {
  switch (key) {
    case WatchKey::Right:
      // Wraps around: with 16 ports, Right from 15 gives 0 and Left from 0 gives (0 + 16 - 1) % 16
      // = 15; the level page restarts for the new port.
      port_ = (port_ + 1) % ports_;
      page_ = 0;
      break;
    case WatchKey::Left:
      port_ = (port_ + ports_ - 1) % ports_;
      page_ = 0;
      break;
    case WatchKey::Down:
    case WatchKey::PageDown:
      // Moves the consoles page in the consoles view, otherwise the level page; levelRows and
      // consolesView clamp it to the last page.
      ++(consolesShown_ ? consolePage_ : page_);  // bounded when drawn
      break;
    case WatchKey::Up:
    case WatchKey::PageUp: {
      int& page = consolesShown_ ? consolePage_ : page_;
      // Never goes below the first page.
      page = page > 0 ? page - 1 : 0;
      break;
    }
    case WatchKey::NextConsole: {
      auto bound = boundConsoles();
      auto at = std::find(bound.begin(), bound.end(), selectedIndex());
      if (!bound.empty()) {
        // Cycles through bound consoles only: from the last bound one, or from an unbound
        // selection, back to the first bound; nothing changes when none is bound.
        std::size_t next = at == bound.end() || at + 1 == bound.end() ? bound.front() : *(at + 1);
        selected_ = roster_.consoles()[next].address;
      }
      break;
    }
    case WatchKey::Format:
      // Cycles decimal, hex, percent, then back to decimal.
      format_ = format_ == LevelFormat::Decimal ? LevelFormat::Hex
                : format_ == LevelFormat::Hex   ? LevelFormat::Percent
                                                : LevelFormat::Decimal;
      break;
    case WatchKey::View:
      consolesShown_ = !consolesShown_;
      break;
    case WatchKey::Midi:
      sendMidi(now);
      break;
    case WatchKey::None:
    case WatchKey::Redraw:
    case WatchKey::Quit:
      break;
  }
}

void WatchMonitor::sendMidi(Clock::time_point now) {
  const RosterConsole& console = current();
  // Sends kTestMidi through SendMIDI on the selected console's handle; the outcome shows as a
  // notice for kNoticeTime.
  int result =
      driver_.SendMIDI(console.handle, 0, static_cast<int>(kTestMidi.size()), kTestMidi.data());
  notice_ = "MIDI " + tools::hexBytes(kTestMidi.data(), kTestMidi.size(), " ") + " to " +
            console.address + ": SendMIDI result=" + std::to_string(result) +
            (result > 0 ? "" : " (nothing sent)");
  noticeUntil_ = now + kNoticeTime;
}

bool WatchMonitor::nothingArrives(double elapsed) const {
  // No hint during the first kStaleMs of the run, then only while no port of the selected console
  // is live.
  if (elapsed * 1000.0 < kStaleMs)
    return false;
  for (const PortState& port : current().ports) {
    if (isLive(port))
      return false;
  }
  return true;
}

std::vector<std::string> WatchMonitor::hintLines() const {
  const RosterConsole& console = current();
  ConsoleSummary summary = summarize(console.ports);
  std::string udp =
      "UDP " + std::to_string(kFirstDmxPort) + "-" + std::to_string(kFirstDmxPort + ports_ - 1);
  // A console that stored before has just gone quiet, so the hint gives its youngest age;
  // otherwise listeningLines explains what is being listened for.
  if (summary.stored) {
    // It did send: detection and ports are fine, the console went quiet.
    return {"nothing from " + console.address + " for " +
                secondsText(summary.msSinceStored / 1000.0) +
                ": the console stopped sending, or the network to it went away",
            "listening on " + udp + " on all local addresses; q quits, c another console"};
  }
  auto lines = listeningLines(ports_, console.address, std::nullopt);
  return lines;
}

std::string WatchMonitor::busyReason(Clock::time_point now) {
  std::vector<int> busy = busyPorts(current().ports);
  // busyText looks up socket holders, so it runs again only when the busy set changes or
  // kBusyLookupTime has passed; otherwise the cached text is returned.
  if (busy != busyFor_ || now - busyLooked_ >= kBusyLookupTime) {
    busyReason_ = busyText(busy);
    busyFor_ = busy;
    busyLooked_ = now;
  }
  return busyReason_;
}

std::vector<std::string> WatchMonitor::statusLines(Clock::time_point now) {
  std::vector<std::string> lines;
  // The notice from the last MIDI test stays until noticeUntil_.
  if (now < noticeUntil_)
    lines.push_back(notice_);
  auto leftOut = roster_.leftOut();
  if (!leftOut.empty()) {
    std::string names;
    for (const auto& name : leftOut)
      names += " " + name;
    lines.push_back("more than " + std::to_string(kDriverConsoleLimit) +
                    " consoles heard; the driver binds 20, left out:" + names);
  }
  std::string busy = busyReason(now);
  if (!busy.empty())
    lines.push_back("BUSY " + busy + "; see " + platform::udpPortListCommand());
  // Hints only fill what room is left; with two lines already taken they are skipped.
  if (lines.size() < kStatusLines && nothingArrives(elapsed_)) {
    for (auto& line : hintLines())
      lines.push_back(line);
  }
  // Always exactly kStatusLines lines, padded with empty strings or cut, so the layout below does
  // not shift.
  lines.resize(kStatusLines);
  return lines;
}

// ">port chans dgr/s refused last STALE", 39 columns; narrow: 28, without
// the refused count.
std::string WatchMonitor::overviewCell(int port, bool wide) const {
  const PortState& state = current().ports[static_cast<std::size_t>(port)];
  char cell[64];
  char marker = port == port_ ? '>' : ' ';
  PortCondition condition = conditionOf(state);
  const char* mark = condition == PortCondition::Busy    ? "BUSY"
                     : condition == PortCondition::Stale ? "STALE"
                                                         : "";
  // Without counts the cell holds only the marker, the port and its channel count.
  if (!state.counted) {
    std::snprintf(cell, sizeof cell, "%c%2d %*d", marker, port, wide ? 5 : 4,
                  state.stats.channelCount);
  } else if (wide) {
    std::snprintf(cell, sizeof cell, "%c%2d %5d %7.1f %7u %7s %-5s", marker, port,
                  state.stats.channelCount, state.rate, refusedCount(state.stats),
                  ageText(state).c_str(), mark);
  } else {
    std::snprintf(cell, sizeof cell, "%c%2d %4d %6.1f %6s %-5s", marker, port,
                  state.stats.channelCount, state.rate, ageText(state).c_str(), mark);
  }
  std::string text = cell;
  // Padded or cut to the cell width so the grid's columns line up.
  text.resize(static_cast<std::size_t>(wide ? kWideCell : kNarrowCell), ' ');
  return text;
}

std::vector<std::string> WatchMonitor::levelRows(int rows, int columns) {
  // Levels are read again on each draw, limited by --channels, where 0 means all.
  PortLevels levels = readPort(driver_, current().handle, port_, context_.options.channels);
  int perRow = levelsPerRow(columns);
  int count = static_cast<int>(levels.levels.size());
  int pageSize = std::max(1, rows) * perRow;
  // For example 512 channels, 16 per row and 10 rows: pageSize 160, pages (512 + 159) / 160 = 4;
  // no channels still gives one page.
  int pages = count == 0 ? 1 : (count + pageSize - 1) / pageSize;
  // Pulls back a page that press pushed too far or that a port with fewer channels no longer has.
  page_ = std::min(page_, pages - 1);
  int first = page_ * pageSize;
  const PvPortStatistics& stats = current().ports[static_cast<std::size_t>(port_)].stats;
  char header[128];
  std::snprintf(header, sizeof header,
                "port %d: %d channels (%s), page %d/%d; refused short/header/long %u/%u/%u", port_,
                levels.channelCount, formatName(format_), page_ + 1, pages, stats.refusedShort,
                stats.refusedHeader, stats.refusedLong);
  std::vector<std::string> lines{header};
  for (int row = 0; row < rows; ++row) {
    int start = first + row * perRow;
    if (start >= count)
      break;
    char label[16];
    // Channel index 16 opens a row labelled "  17:".
    std::snprintf(label, sizeof label, "%4d:", start + 1);  // channels count from 1
    std::string line = label;
    for (int i = start; i < count && i < start + perRow; ++i)
      line += levelCell(levels.levels[static_cast<std::size_t>(i)], format_);
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> WatchMonitor::portsView(int rows, int columns, double elapsed,
                                                 Clock::time_point now) {
  const RosterConsole& console = current();
  auto bound = boundConsoles();
  auto at = std::find(bound.begin(), bound.end(), selectedIndex());
  char title[160];
  std::snprintf(title, sizeof title, "host-sim watch  %s (console %zu of %zu)  port %d  %.1f s",
                console.address.c_str(), static_cast<std::size_t>(at - bound.begin()) + 1,
                bound.size(), port_, elapsed);
  std::vector<std::string> lines{title};
  bool wide = wideCells(columns);
  int perLine = overviewColumns(columns, wide);
  std::string header =
      wide ? " pt chans   dgr/s refused    last      " : " pt chans  dgr/s   last      ";
  std::string headers;
  for (int c = 0; c < perLine; ++c)
    headers += (c ? " " : "") + header;
  lines.push_back(headers);
  int overviewRows = (ports_ + perLine - 1) / perLine;
  for (int row = 0; row < overviewRows; ++row) {
    std::string line;
    for (int c = 0; c < perLine; ++c) {
      // Ports run down the columns: 16 ports with 2 cells per line make 8 rows, and row 0 shows
      // ports 0 and 8.
      int port = row + c * overviewRows;
      if (port < ports_)
        line += (c ? " " : "") + overviewCell(port, wide);
    }
    lines.push_back(line);
  }
  for (auto& line : statusLines(now))
    lines.push_back(line);
  // levelRows adds its header to these rows, so the view ends at rows - 1 lines and the keys line
  // completes the screen.
  int levelLines = rows - static_cast<int>(lines.size()) - 2;  // the level header, the keys
  for (auto& line : levelRows(levelLines, columns))
    lines.push_back(line);
  return lines;
}

std::string WatchMonitor::consoleRow(const RosterConsole& console, bool selected,
                                     Clock::time_point now) const {
  char row[160];
  ConsoleSummary summary = summarize(console.ports);
  double heard = std::chrono::duration<double>(now - console.lastHeard).count();
  // An unbound console shows how long since it was last heard; a bound one its youngest stored
  // age, or "never".
  std::string last = !console.bound() ? "heard " + secondsText(heard) + " ago"
                     : summary.stored ? secondsText(summary.msSinceStored / 1000.0)
                                      : "never";
  std::string live = console.bound()
                         ? std::to_string(summary.live) + "/" + std::to_string(console.ports.size())
                         : "-";
  // The bound column reads "full" for a console left out because the driver's binding limit was
  // reached.
  std::snprintf(row, sizeof row, "%c %-15s %-5s %6s %8.1f  %-6s %s", selected ? '>' : ' ',
                console.address.c_str(),
                console.bound() ? "yes" : (console.leftOut ? "full" : "no"), live.c_str(),
                console.bound() ? summary.rate : 0.0, roster_.linkState(console).c_str(),
                last.c_str());
  return row;
}

std::vector<std::string> WatchMonitor::consolesView(int rows, int columns, Clock::time_point now) {
  const auto& consoles = roster_.consoles();
  std::size_t bound = boundConsoles().size();
  std::vector<std::string> lines{"host-sim watch  consoles: " + std::to_string(consoles.size()) +
                                 " heard, " + std::to_string(bound) + " bound"};
  lines.push_back("  address         bound   live    dgr/s  link   last");
  // On 24 rows: 24 - 2 - 2 - 2 = 18 console rows per page.
  int room = std::max(1, rows - 2 - kStatusLines - 2);  // title, header, status, page, keys
  int count = static_cast<int>(consoles.size());
  int pages = std::max(1, (count + room - 1) / room);
  consolePage_ = std::min(consolePage_, pages - 1);
  for (int i = consolePage_ * room; i < count && i < (consolePage_ + 1) * room; ++i)
    lines.push_back(consoleRow(consoles[static_cast<std::size_t>(i)],
                               static_cast<std::size_t>(i) == selectedIndex(), now));
  // Blank lines push the page line and status lines down so they sit just above the keys line.
  while (static_cast<int>(lines.size()) < rows - kStatusLines - 2)
    lines.emplace_back();
  lines.push_back(roster_.detectionFull()
                      ? "page " + std::to_string(consolePage_ + 1) + "/" + std::to_string(pages) +
                            "; a detection heard 20 consoles, the most it reports: more may send"
                      : "page " + std::to_string(consolePage_ + 1) + "/" + std::to_string(pages));
  for (auto& line : statusLines(now))
    lines.push_back(line);
  (void)columns;
  return lines;
}

std::vector<std::string> WatchMonitor::screen(int rows, int columns, double elapsed,
                                              Clock::time_point now) {
  elapsed_ = elapsed;
  // A window below the minimum gets a single notice line in place of the screen.
  if (rows < kMinScreenRows || columns < kMinScreenColumns) {
    char notice[128];
    std::snprintf(notice, sizeof notice, "host-sim watch needs %dx%d, the window is %dx%d; q quits",
                  kMinScreenColumns, kMinScreenRows, columns, rows);
    return {fit(notice, std::max(columns, 1))};
  }
  std::vector<std::string> lines =
      consolesShown_ ? consolesView(rows, columns, now) : portsView(rows, columns, elapsed, now);
  // Cut or padded to rows - 1, so the keys line always lands on the last row.
  lines.resize(static_cast<std::size_t>(rows - 1));
  lines.push_back(
      columns >= 80
          ? "keys: <- -> port  up/down page  c console  v consoles  f format  m MIDI  q quit"
          : "keys: <-/-> port ^/v page c console v view f format m MIDI q");
  for (auto& line : lines)
    line = fit(line, columns);
  return lines;
}

}  // namespace pv::hostsim
