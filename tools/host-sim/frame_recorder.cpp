/*
 * Records what the driver stored as a pcapng file. Each look compares the stored count of every
 * port of every bound console with the count seen at the previous look. Ports whose count moved on
 * have their levels read and rebuilt as a plain datagram. The frames are written in arrival order.
 * create opens the file and the writer; lastStored_ and lastWritten_ carry state from one look to
 * the next, and summary reports the totals.
 */
#include "tools/host-sim/frame_recorder.h"

#include <algorithm>
#include <chrono>

#include "platform/byte_order.h"
#include "platform/files.h"
#include "platform/tool_files.h"
#include "protocol/wire_format.h"
#include "tools/common/output.h"
#include "tools/host-sim/commands.h"

namespace pv::hostsim {
namespace {

struct Frame {
  std::int64_t microseconds = 0;
  platform::Ipv4 console = 0;
  int port = 0;
  std::vector<std::uint8_t> datagram;
};

// The levels as a console would send them: the 24-byte header (bytes 0-1
// the UDP port, as console-sim writes them), plain data.
std::vector<std::uint8_t> plainDatagram(int port, const std::vector<unsigned char>& levels) {
  // Zero-filled, so header bytes other than the port and the length stay zero; 512 levels make 24
  // + 512 = 536 bytes.
  std::vector<std::uint8_t> datagram(kDatagramHeaderBytes + levels.size(), 0);
  writeLe16(datagram.data(), static_cast<std::uint16_t>(kFirstDmxPort + port));
  writeLe16(datagram.data() + kLengthOffset, static_cast<std::uint16_t>(levels.size()));
  std::copy(levels.begin(), levels.end(), datagram.begin() + kDatagramHeaderBytes);
  return datagram;
}

// Wall-clock microseconds since the epoch, since a time stamp must be a calendar time, which the
// steady clock cannot give.
std::int64_t microsecondsNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::unique_ptr<FrameRecorder> FrameRecorder::create(const std::string& path,
                                                     const std::string& library,
                                                     std::string& error) {
  std::FILE* file = nullptr;
  if (int code = platform::openToolFile(path, platform::FileAccess::write, file); code != 0) {
    error = platform::systemErrorText(code);
    return nullptr;
  }
  std::unique_ptr<FrameRecorder> recorder(new FrameRecorder(file, path, library));
  // The writer may already have failed while writing the section header in its constructor.
  if (recorder->failed()) {
    error = tools::systemReason();
    return nullptr;
  }
  return recorder;
}

FrameRecorder::FrameRecorder(std::FILE* file, std::string path, const std::string& library)
    : path_(std::move(path)),
      writer_(file, tools::versionLine("host-sim"),
              "the frames " + library +
                  " stored, one datagram each, recorded by host-sim watch --record; the "
                  "driver listens on every address, so the destination is 0.0.0.0",
              "host-sim") {}

void FrameRecorder::look(DriverLibrary& driver, const std::vector<RosterConsole>& consoles) {
  // Without GetPortStatistics nothing can be seen; once the writer has failed, every later look
  // does nothing.
  if (failed() || !driver.GetPortStatistics)
    return;
  std::vector<Frame> frames;
  std::int64_t now = microsecondsNow();
  for (const RosterConsole& console : consoles) {
    if (!console.bound())
      continue;
    for (int port = 0; port < driver.GetNumPorts(); ++port) {
      PvPortStatistics stats{};
      stats.size = sizeof stats;
      if (driver.GetPortStatistics(console.handle, port, &stats) != 1)
        continue;
      auto last = lastStored_.try_emplace({console.handle, port}, 0).first;
      // Unsigned subtraction stays right across the wrap: last 0xFFFFFFFE and now 1 give 3. On a
      // port's first look the baseline is 0, so a count of 5 gives stored 5 and 4 missed.
      std::uint32_t stored = stats.stored - last->second;  // the counts wrap at 2^32
      if (stored == 0 || stats.msSinceStored == PV_NEVER_STORED)
        continue;
      last->second = stats.stored;
      // Only the newest stored frame's levels can be read, so every other frame stored since the
      // last look counts as missed.
      missed_ += stored - 1;
      PortLevels levels = readPort(driver, console.handle, port, 0);
      // Back-dated by the age of the stored frame: now 10 000 000 µs and 40 ms since stored give 9
      // 960 000.
      frames.push_back({now - std::int64_t{stats.msSinceStored} * 1000, console.ipv4, port,
                        plainDatagram(port, levels.levels)});
    }
  }
  if (frames.empty())
    return;
  // Stable, so frames with equal stamps keep their console-then-port order.
  std::stable_sort(frames.begin(), frames.end(),
                   [](const Frame& a, const Frame& b) { return a.microseconds < b.microseconds; });
  for (const Frame& frame : frames) {
    // A frame stamped before one written at an earlier look takes that later stamp instead.
    lastWritten_ = std::max(lastWritten_, frame.microseconds);
    capture::UdpEndpoints endpoints{frame.console, 0, 0,
                                    static_cast<std::uint16_t>(kFirstDmxPort + frame.port)};
    writer_.writeUdp(lastWritten_, endpoints, frame.datagram.data(), frame.datagram.size());
    ++frames_;
  }
  // Said at once, for a show that goes on: the recording stops here.
  if (!writer_.flush())
    tools::printError("host-sim: watch --record: cannot write " + path_ + ": " +
                      tools::systemReason() + "; the recording stops here");
}

std::string FrameRecorder::summary() const {
  return "record " + path_ + " frames=" + std::to_string(frames_) +
         " missed=" + std::to_string(missed_);
}

}  // namespace pv::hostsim
