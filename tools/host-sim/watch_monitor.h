#pragma once
// The state behind `watch`: the consoles heard and bound, the port and
// console shown, and the screen drawn from them for the terminal's size.
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "tools/host-sim/commands.h"
#include "tools/host-sim/console_roster.h"
#include "tools/host-sim/level_text.h"

namespace pv::hostsim {

// The smallest screen watch draws on; below it, one line says so.
inline constexpr int kMinScreenRows = 16;
inline constexpr int kMinScreenColumns = 60;

enum class WatchKey {
  None,
  Left,
  Right,
  Up,
  Down,
  PageUp,
  PageDown,
  NextConsole,
  Format,
  View,
  Midi,
  Redraw,
  Quit
};

class WatchMonitor {
 public:
  explicit WatchMonitor(CommandContext& context);

  // Samples every bound console and moves the background detection on.
  void sample(Clock::time_point now);
  void press(WatchKey key, Clock::time_point now);

  // The screen for `rows` x `columns`: never more lines, no line wider.
  std::vector<std::string> screen(int rows, int columns, double elapsed, Clock::time_point now);

  // The selected console and port, for plain, JSON and log output.
  const RosterConsole& current() const;
  int port() const { return port_; }
  LevelFormat format() const { return format_; }
  ConsoleRoster& roster() { return roster_; }
  // Levels get a second to arrive before the monitor says none do.
  bool nothingArrives(double elapsed) const;
  // The two lines that say where the driver listens and what to try.
  std::vector<std::string> hintLines() const;
  // Busy ports of the current console with who holds them; looked up again
  // at most every few seconds (the lookup reads the system's socket tables).
  std::string busyReason(Clock::time_point now);

 private:
  std::vector<std::string> portsView(int rows, int columns, double elapsed, Clock::time_point now);
  std::vector<std::string> consolesView(int rows, int columns, Clock::time_point now);
  std::vector<std::string> statusLines(Clock::time_point now);
  std::string overviewCell(int port, bool wide) const;
  std::vector<std::string> levelRows(int rows, int columns);
  std::string consoleRow(const RosterConsole& console, bool selected, Clock::time_point now) const;
  void sendMidi(Clock::time_point now);
  std::vector<std::size_t> boundConsoles() const;
  std::size_t selectedIndex() const;

  CommandContext& context_;
  DriverLibrary& driver_;
  ConsoleRoster roster_;
  LevelFormat format_;
  int port_;
  int ports_;
  int page_ = 0;
  int consolePage_ = 0;
  // The console shown, by address: consoles heard later take their place
  // among the others by address.
  std::string selected_;
  double elapsed_ = 0;
  bool consolesShown_ = false;
  std::string notice_;
  Clock::time_point noticeUntil_{};
  std::string busyReason_;
  std::vector<int> busyFor_;
  Clock::time_point busyLooked_{};
};

WatchKey watchKey(platform::KeyPress press);

}  // namespace pv::hostsim
