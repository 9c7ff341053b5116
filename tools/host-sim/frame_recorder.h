#pragma once
// `watch --record FILE`: what the driver stored, kept as a pcapng file that
// console-sim --replay and Wireshark read. Every look at the bound consoles
// turns each port whose stored count moved on into one synthesized UDP
// datagram: from the console's address to the port's UDP port, stamped with
// the arrival of the stored frame, holding the levels as plain DMX data.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/capture/pcapng_writer.h"
#include "tools/host-sim/console_roster.h"
#include "tools/host-sim/driver_library.h"

namespace pv::hostsim {

class FrameRecorder {
 public:
  // Creates the file anew, its section header naming host-sim and the
  // library; nothing (and `error`) when it cannot be created.
  static std::unique_ptr<FrameRecorder> create(const std::string& path, const std::string& library,
                                               std::string& error);

  // Looks at every port of every bound console once.
  void look(DriverLibrary& driver, const std::vector<RosterConsole>& consoles);

  // "record FILE frames=N missed=M"; missed: frames stored between two looks,
  // of which only the last could be seen.
  std::string summary() const;
  // The file could not be written (the disk full, say): nothing more is.
  bool failed() const { return !writer_.ok(); }
  const std::string& path() const { return path_; }

 private:
  FrameRecorder(std::FILE* file, std::string path, const std::string& library);

  std::string path_;
  capture::PcapngWriter writer_;
  std::map<std::pair<int, int>, std::uint32_t> lastStored_;  // by handle and port
  std::int64_t lastWritten_ = 0;                             // time stamps never go back
  long long frames_ = 0;
  long long missed_ = 0;
};

}  // namespace pv::hostsim
