// `watch`: the live monitor an integrator leaves running. Every port of the
// bound consoles with what the receiver saw (GetPortStatistics), one port's
// levels, and every console heard, redrawn in place to fit the terminal;
// plain lines (or JSON Lines) once a second when the output is not one; and
// a time-stamped log beside either.
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/options.h"
#include "platform/stop_request.h"
#include "platform/tool_files.h"
#include "tools/common/output.h"
#include "tools/host-sim/commands.h"
#include "tools/host-sim/frame_recorder.h"
#include "tools/host-sim/time_stamp.h"
#include "tools/host-sim/watch_monitor.h"

namespace pv::hostsim {
namespace {

// The screen is redrawn once per stop-poll period, and a stop request is noticed within the same
// span.
constexpr int kRefreshMs = options::kStopPollMs;
constexpr int kPlainLevels = 16;  // levels on a plain `levels` line without --channels
// These rows and columns are used when the platform reports a size with either dimension zero or
// less.
constexpr platform::ScreenSize kUnknownSize{24, 80};

// The levels the plain lines, JSON and the log show: --channels of them, else 16.
std::vector<unsigned char> shownLevels(WatchMonitor& monitor, CommandContext& context) {
  // The levels are read fresh from the driver on each call, so the plain lines, the JSON and
  // --changes each take their own reading of the buffer.
  int wanted = context.options.channels > 0 ? context.options.channels : kPlainLevels;
  return readPort(context.driver, monitor.current().handle, monitor.port(), wanted).levels;
}

std::vector<unsigned char> inFormat(std::vector<unsigned char> levels, LevelFormat format) {
  // Percent rounds 0–255 to 0–100: 128 gives (12800+127)/255 = 50, and 255 gives 100. Other
  // formats pass through unchanged.
  if (format == LevelFormat::Percent) {
    for (auto& level : levels)
      level = static_cast<unsigned char>((level * 100 + 127) / 255);
  }
  return levels;
}

std::vector<std::string> plainBlock(WatchMonitor& monitor, CommandContext& context,
                                    double elapsed) {
  const RosterConsole& console = monitor.current();
  char text[128];
  std::snprintf(text, sizeof text, "watch %s t=%.1f", console.address.c_str(), elapsed);
  std::vector<std::string> lines{text};
  // Each port of the current console gets one line; uncounted ports show only their channel count.
  for (std::size_t p = 0; p < console.ports.size(); ++p) {
    const PortState& port = console.ports[p];
    std::string line =
        "port " + std::to_string(p) + " channels=" + std::to_string(port.stats.channelCount);
    if (port.counted) {
      PortCondition condition = conditionOf(port);
      // refused is the single total from refusedCount, where stats shows the three kinds apart. Of
      // the conditions, only Stale and Busy are named.
      std::snprintf(text, sizeof text, " rate=%.1f stored=%u refused=%u last=%s%s", port.rate,
                    port.stats.stored, refusedCount(port.stats), ageText(port).c_str(),
                    condition == PortCondition::Stale  ? " stale"
                    : condition == PortCondition::Busy ? " busy"
                                                       : "");
      line += text;
    }
    lines.push_back(line);
  }
  lines.push_back("levels port=" + std::to_string(monitor.port()) +
                  " first=1: " + levelWords(shownLevels(monitor, context), monitor.format()));
  // The line ends in a space when levelWords gives nothing or ends in one, and that space is
  // dropped. The line always holds its prefix, so back() has a character to look at.
  if (lines.back().back() == ' ')
    lines.back().pop_back();
  return lines;
}

nlohmann::json jsonBlock(WatchMonitor& monitor, CommandContext& context, double elapsed) {
  const RosterConsole& console = monitor.current();
  nlohmann::json ports = nlohmann::json::array();
  for (std::size_t p = 0; p < console.ports.size(); ++p)
    ports.push_back(portJson(static_cast<int>(p), console.ports[p]));
  nlohmann::json consoles = nlohmann::json::array();
  // Every console the roster heard is listed, bound or not, with its summary; the levels come only
  // from the current console and port.
  for (const RosterConsole& heard : monitor.roster().consoles()) {
    ConsoleSummary summary = summarize(heard.ports);
    consoles.push_back({{"address", heard.address},
                        {"bound", heard.bound()},
                        {"leftOut", heard.leftOut},
                        {"portsLive", summary.live},
                        {"rate", summary.rate},
                        {"link", monitor.roster().linkState(heard)}});
  }
  return {{"time", isoLocalTime(std::chrono::system_clock::now())},
          {"t", oneDecimal(elapsed)},
          {"console", console.address},
          {"ports", ports},
          {"levels",
           {{"port", monitor.port()},
            {"first", 1},
            {"format", formatName(monitor.format())},
            {"values", inFormat(shownLevels(monitor, context), monitor.format())}}},
          {"consoles", consoles},
          {"leftOut", monitor.roster().leftOut()}};
}

// `--log FILE`: each line time-stamped and flushed at once, so a crash loses
// at most the line being written.
class WatchLog {
 public:
  // Returns 0 on success and a system error code otherwise, which runWatch turns into text.
  int open(const std::string& path) { return platform::openToolLog(path, file_); }
  ~WatchLog() {
    if (file_)
      std::fclose(file_);
  }
  // Without --log the file stays null, and every caller checks active() before writing.
  bool active() const { return file_ != nullptr; }
  void line(const std::string& text) {
    write(isoLocalTime(std::chrono::system_clock::now()) + " " + text);
  }
  void json(const nlohmann::json& object) { write(object.dump()); }

  // --changes: the channels whose level moved since the last call; the first
  // call logs them all.
  void changes(WatchMonitor& monitor, CommandContext& context) {
    auto levels = shownLevels(monitor, context);
    // The key names the console and port. Switching either makes the next call log every channel
    // afresh.
    std::string key = monitor.current().address + "/" + std::to_string(monitor.port());
    bool first = key != lastKey_;
    std::string text;
    nlohmann::json changed = nlohmann::json::object();
    for (std::size_t i = 0; i < levels.size(); ++i) {
      // Channels beyond the previous reading's length count as changed. For example, with last 10
      // 20 30 and now 10 25 30, only channel 2 is logged.
      if (!first && i < last_.size() && last_[i] == levels[i])
        continue;
      std::string channel = std::to_string(i + 1);
      text += " " + channel + "=" + levelWord(levels[i], monitor.format());
      // Channel numbers start at 1, matching the first=1 on the level lines.
      changed[channel] = inFormat({levels[i]}, monitor.format())[0];
    }
    // The reading is kept even when nothing moved, so the next call compares against it.
    last_ = levels;
    lastKey_ = key;
    if (text.empty())
      return;
    if (context.options.json) {
      json({{"time", isoLocalTime(std::chrono::system_clock::now())},
            {"console", monitor.current().address},
            {"port", monitor.port()},
            {"changed", changed}});
    } else {
      line("changed " + monitor.current().address + " port=" + std::to_string(monitor.port()) +
           ":" + text);
    }
  }

 private:
  void write(const std::string& text) {
    // Each line is written with its newline in one fwrite and then flushed.
    std::string whole = text + "\n";
    std::fwrite(whole.data(), 1, whole.size(), file_);
    std::fflush(file_);
  }
  std::FILE* file_ = nullptr;
  std::vector<unsigned char> last_;
  std::string lastKey_;
};

void draw(const std::vector<std::string>& lines, bool whole) {
  // A whole redraw clears what a larger screen or a stop left behind.
  std::string text = whole ? "\x1b[?25l\x1b[H\x1b[2J" : "\x1b[H";
  for (std::size_t i = 0; i < lines.size(); ++i)
    text += lines[i] + (i + 1 < lines.size() ? "\x1b[K\r\n" : "\x1b[K\x1b[J");
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Once a second: the plain lines or a JSON object, and what to try whenever
// the levels stop; the same into the log.
class SecondlyOutput {
 public:
  SecondlyOutput(CommandContext& context, WatchMonitor& monitor, WatchLog& log, bool toStdout)
      : context_(context), monitor_(monitor), log_(log), toStdout_(toStdout) {}

  void emit(double elapsed, Clock::time_point now) {
    std::vector<std::string> lines;
    // Roster events, such as consoles heard, bound or left out, are drained once a second and lead
    // the output.
    for (auto& event : monitor_.roster().takeEvents())
      lines.push_back(event);
    std::string busy = monitor_.busyReason(now);
    // A busy line appears only when the reason changes to a new non-empty one, not on every second
    // it lasts.
    if (busy != lastBusy_ && !busy.empty())
      lines.push_back("busy " + busy);
    lastBusy_ = busy;
    // In JSON every object carries nothingArrives, while the plain lines announce it only on the
    // change from arriving to nothing.
    bool nothing = monitor_.nothingArrives(elapsed);
    if (context_.options.json) {
      nlohmann::json block = jsonBlock(monitor_, context_, elapsed);
      block["events"] = lines;
      block["nothingArrives"] = nothing;
      // toStdout_ is false under the drawn screen, so in that case the block goes only to the log.
      if (toStdout_)
        tools::printLine(block.dump());
      if (log_.active())
        log_.json(block);
      silent_ = nothing;
      return;
    }
    for (auto& line : plainBlock(monitor_, context_, elapsed))
      lines.push_back(line);
    // The hints follow once per silence, because silent_ keeps them from repeating until levels
    // arrive again.
    if (nothing && !silent_) {
      lines.emplace_back("nothing arrives");
      for (auto& line : monitor_.hintLines())
        lines.push_back(line);
    }
    silent_ = nothing;
    for (auto& line : lines) {
      if (toStdout_)
        tools::printLine(line);
      // With --changes the log gets level moves from WatchLog::changes, so the per-second levels
      // line is left out of it.
      if (log_.active() && !(context_.options.changes && line.rfind("levels ", 0) == 0))
        log_.line(line);
    }
  }

 private:
  CommandContext& context_;
  WatchMonitor& monitor_;
  WatchLog& log_;
  bool toStdout_;
  bool silent_ = false;
  std::string lastBusy_;
};

WatchKey waitKey(platform::KeyInput* keys, int ms) {
  // Without key input (plain output) the whole period is slept and no key is read.
  if (!keys) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return WatchKey::None;
  }
  return watchKey(keys->next(ms));
}

// Waits for a key until the next redraw; with --record it looks at the
// driver's counts between the slices of the wait.
WatchKey nextKey(platform::KeyInput* keys, FrameRecorder* recorder, WatchMonitor& monitor,
                 DriverLibrary& driver) {
  if (!recorder)
    return waitKey(keys, kRefreshMs);
  // The wait runs in kRecordLookMs slices so the recorder sees the counts several times per
  // period. A key, the deadline or a stop request ends it.
  auto until = Clock::now() + std::chrono::milliseconds(kRefreshMs);
  WatchKey key = WatchKey::None;
  while (key == WatchKey::None && Clock::now() < until && !platform::stopRequested()) {
    key = waitKey(keys, options::kRecordLookMs);
    recorder->look(driver, monitor.roster().consoles());
  }
  return key;
}

platform::ScreenSize currentSize() {
  platform::ScreenSize size = platform::screenSize();
  return size.rows > 0 && size.columns > 0 ? size : kUnknownSize;
}

}  // namespace

int runWatch(CommandContext& context) {
  const Options& options = context.options;
  platform::StopRequestScope stopRequests;
  WatchLog log;
  // A log that cannot be opened is a usage error, reported before any recording is made.
  if (int code = options.logPath.empty() ? 0 : log.open(options.logPath); code != 0) {
    tools::printFailure("host-sim", "watch: cannot open the log " + options.logPath + ": " +
                                        platform::systemErrorText(code));
    return kExitUsage;
  }
  std::unique_ptr<FrameRecorder> recorder;
  if (!options.recordPath.empty()) {
    std::string error;
    // Checked before create, so no recording file is made for a library that cannot fill it.
    if (!context.driver.GetPortStatistics) {
      tools::printFailure("host-sim",
                          "watch --record: the library has no GetPortStatistics, "
                          "which tells each stored frame");
      return kExitCommandFailed;
    }
    recorder = FrameRecorder::create(options.recordPath, options.library, error);
    if (!recorder) {
      tools::printFailure(
          "host-sim", "watch: cannot create the recording " + options.recordPath + ": " + error);
      return kExitUsage;
    }
  }
  // The screen needs a terminal that takes escape sequences; anything else,
  // and --json, gets lines.
  bool terminal =
      !options.json && platform::outputIsInteractive() && platform::startEscapeSequences() == 0;
  WatchMonitor monitor(context);
  // Plain lines go to stdout only when there is no drawn screen; the log gets them either way.
  SecondlyOutput secondly(context, monitor, log, !terminal);
  auto keys = terminal ? std::make_unique<platform::KeyInput>() : nullptr;
  auto start = Clock::now();
  auto nextSecond = start;
  // The first frame is a whole redraw. Later frames are whole after a size change or a Redraw key.
  bool whole = true;
  platform::ScreenSize drawn{};
  // 0 seconds, as in console-sim: until stopped.
  bool timed = options.seconds && *options.seconds > 0;
  for (;;) {
    auto now = Clock::now();
    double elapsed = std::chrono::duration<double>(now - start).count();
    // Each pass samples the ports before drawing, so the screen and the secondly output share the
    // same counts.
    monitor.sample(now);
    if (terminal) {
      platform::ScreenSize size = currentSize();
      whole = whole || size.rows != drawn.rows || size.columns != drawn.columns;
      draw(monitor.screen(size.rows, size.columns, elapsed, now), whole);
      drawn = size;
      whole = false;
    }
    if (now >= nextSecond) {
      secondly.emit(elapsed, now);
      // Stepping from start rather than from now keeps the output on whole seconds of elapsed
      // time. After a stall, the missed seconds are emitted on the following passes.
      nextSecond += std::chrono::seconds(1);
    }
    // This runs on every pass, not once a second, so level moves between seconds reach the log.
    if (log.active() && options.changes)
      log.changes(monitor, context);
    // The limit is checked after drawing and logging, so the pass that reaches --seconds is still
    // shown before the loop stops.
    if ((timed && elapsed >= *options.seconds) || platform::stopRequested())
      break;
    WatchKey key = nextKey(keys.get(), recorder.get(), monitor, context.driver);
    if (key == WatchKey::Quit)
      break;
    whole = whole || key == WatchKey::Redraw;
    // Every key, None included, goes to the monitor with the time taken after the wait.
    monitor.press(key, Clock::now());
  }
  // Key input is released before the cursor is shown again and escape sequences are ended.
  keys.reset();
  if (terminal) {
    std::fputs("\x1b[?25h\r\n", stdout);
    std::fflush(stdout);
    platform::endEscapeSequences();
  }
  if (recorder) {
    // A last look catches counts that changed after the final slice, before the summary is
    // printed.
    recorder->look(context.driver, monitor.roster().consoles());
    tools::printLine(recorder->summary());
    if (recorder->failed()) {
      tools::printFailure("host-sim", "watch --record: cannot write " + recorder->path() +
                                          "; it holds what was written before");
      return kExitCommandFailed;
    }
  }
  return kExitOk;
}

}  // namespace pv::hostsim
