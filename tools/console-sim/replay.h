#pragma once
// console-sim --replay: the DMX datagrams of a capture file played again with
// their original timing, from stand-ins for the consoles that sent them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket_types.h"
#include "tools/capture/capture_reader.h"
#include "tools/console-sim/event_loop.h"

namespace pv::consolesim {

// A replay plays at most this many consoles: the stand-ins 127.0.0.2 to
// 127.0.0.254.
inline constexpr int kMaxReplayConsoles = 253;

// Why a packet of the capture is not replayed.
enum class Skip {
  otherLink,
  notIpv4,
  notUdp,
  fragment,
  cutShort,
  malformed,
  otherPort,   // UDP, but not to the DMX ports 4097-4112
  notUnicast,  // from an address no console has (0.0.0.0, broadcast, multicast)
};
inline constexpr int kSkipReasons = 8;

struct ReplayConsole {
  platform::Ipv4 captured = 0;  // as the capture has it
  platform::Ipv4 playsAs = 0;   // where console-sim sends it from
  long long datagrams = 0;
  std::uint32_t ports = 0;  // bit p: it sent to DMX port p
};

struct ReplayPlan {
  std::vector<ReplayConsole> consoles;  // in address order
  long long datagrams = 0;
  std::int64_t firstNs = 0;  // time stamps of the first and last DMX datagram
  std::int64_t lastNs = 0;
  std::array<long long, kSkipReasons> skipped{};
  long long skippedTotal() const;
};

// Reads the whole file once, so that a damaged file is refused before
// anything is sent: its DMX datagrams (UDP to 4097-4112 over IPv4) and their
// consoles, mapped in address order to 127.0.0.2, .3, ..., or with `network`
// to their own addresses. Nothing, with `error`, when it cannot be replayed.
std::optional<ReplayPlan> planReplay(const std::string& path, bool network, std::string& error);

// "replay FILE: N DMX datagrams from C consoles over S s", what was skipped,
// and one line per console with its stand-in.
std::vector<std::string> planLines(const std::string& path, const ReplayPlan& plan, double speed);

// Plays the plan: reads the file again for each pass and sends each DMX
// datagram at its time (a datagram stamped earlier than the one before goes
// out right after it), from a socket bound to its console's stand-in.
class ReplayPlayer {
 public:
  ReplayPlayer(EventLoop& loop, std::string path, const ReplayPlan& plan, platform::Ipv4 host,
               double speed, bool repeat);
  ~ReplayPlayer();
  ReplayPlayer(const ReplayPlayer&) = delete;
  ReplayPlayer& operator=(const ReplayPlayer&) = delete;

  // Binds each console's socket; the index of the first that fails, or -1.
  int open();
  void start();
  // "dmx 127.0.0.2 replayed=704 failed=0"
  std::vector<std::string> statusLines() const;
  // Set when a pass found the file changed or damaged; the loop is stopped.
  const std::string& error() const { return error_; }
  long long passes() const { return passes_; }

 private:
  struct Pending {
    std::size_t console = 0;
    std::uint16_t port = 0;
    std::int64_t ns = 0;
    std::vector<std::uint8_t> payload;
  };
  bool beginPass();
  bool readNext();
  void pump();
  EventLoop::Clock::time_point dueOf(std::int64_t ns) const;

  EventLoop& loop_;
  std::string path_;
  const ReplayPlan& plan_;
  platform::Ipv4 host_;
  double speed_;
  bool repeat_;
  std::vector<platform::SocketHandle> sockets_;
  std::vector<long long> sent_;
  std::vector<long long> failed_;
  std::unique_ptr<capture::CaptureReader> reader_;
  std::optional<Pending> pending_;
  EventLoop::Clock::time_point passStart_{};
  long long passes_ = 0;
  std::string error_;
};

}  // namespace pv::consolesim
