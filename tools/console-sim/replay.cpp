/*
 * Replays the DMX datagrams of a pcap or pcapng capture at their recorded pace. planReplay reads
 * the whole file once, counting skipped packets by reason and grouping DMX datagrams by source
 * address into consoles, each given the address it will send from; planLines turns that plan into
 * the lines printed before the run. ReplayPlayer binds one UDP socket per planned console in open,
 * then start begins the first pass; each pass reopens the file, and pump sends each datagram to
 * the host when its scaled time arrives, rescheduling itself on the event loop until the last pass
 * ends or the file fails.
 */
#include "tools/console-sim/replay.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/files.h"
#include "platform/ipv4_text.h"
#include "platform/tool_files.h"
#include "platform/udp_socket.h"
#include "protocol/wire_format.h"
#include "tools/capture/captured_udp.h"
#include "tools/console-sim/options.h"

namespace pv::consolesim {
namespace {

// One UDP port per DMX port from kFirstDmxPort, so a console's ports fit in the low 16 bits of a
// mask.
constexpr int kDmxPorts = 16;
// How many datagrams one turn of the loop sends when the replay is behind,
// so that a stop request is still seen at once.
constexpr int kSendsPerTurn = 4096;

// Entry r describes Skip value r, as planLines indexes it by that number, so the order follows the
// Skip enumeration.
const char* const kSkipTexts[kSkipReasons] = {"of another link type",
                                              "not IPv4",
                                              "not UDP",
                                              "IPv4 fragments",
                                              "cut short by the capture",
                                              "malformed",
                                              "UDP to other ports",
                                              "not from a unicast address"};

Skip skipOf(capture::PacketKind kind) {
  switch (kind) {
    case capture::PacketKind::otherLink:
      return Skip::otherLink;
    case capture::PacketKind::notIpv4:
      return Skip::notIpv4;
    case capture::PacketKind::notUdp:
      return Skip::notUdp;
    case capture::PacketKind::fragment:
      return Skip::fragment;
    case capture::PacketKind::cutShort:
      return Skip::cutShort;
    // Any other kind that is not plain UDP counts as malformed.
    default:
      return Skip::malformed;
  }
}

std::int64_t nanosecondsOf(const capture::Packet& packet) {
  // Example: 12 s and 500 ns give 12000000500 on the capture's clock.
  return packet.seconds * 1000000000 + packet.nanoseconds;
}

std::unique_ptr<capture::CaptureReader> openCapture(const std::string& path, std::string& error) {
  std::FILE* file = nullptr;
  if (int code = platform::openToolFile(path, platform::FileAccess::read, file); code != 0) {
    error = "cannot open " + path + ": " + platform::systemErrorText(code);
    return nullptr;
  }
  return capture::openCaptureReader(file, error);
}

// A DMX datagram of the capture: UDP to 4097-4112 from a unicast address.
// Anything else is counted in `skipped`.
bool readDmx(const capture::Packet& packet, capture::UdpDatagram& udp,
             std::array<long long, kSkipReasons>* skipped) {
  capture::PacketKind kind = capture::readUdp(packet, udp);
  std::optional<Skip> skip;
  // The first matching reason is counted: not a usable UDP packet, then a port outside the DMX
  // range, then a source that is not unicast.
  if (kind != capture::PacketKind::udp) {
    skip = skipOf(kind);
  } else if (udp.destinationPort < kFirstDmxPort ||
             udp.destinationPort >= kFirstDmxPort + kDmxPorts) {
    skip = Skip::otherPort;
  } else if (!isUnicast(udp.source)) {
    skip = Skip::notUnicast;
  }
  // Playback passes null, so only the plan counts skips.
  if (skip && skipped)
    ++(*skipped)[static_cast<std::size_t>(*skip)];
  return !skip;
}

// "0-3,7,9-15".
std::string portsText(std::uint32_t ports) {
  std::string text;
  // Example: a mask with bits 0-3, 7 and 9-15 set gives "0-3,7,9-15".
  for (int p = 0; p < kDmxPorts; ++p) {
    if (!(ports & (1u << p)))
      continue;
    int last = p;
    while (last + 1 < kDmxPorts && (ports & (1u << (last + 1))))
      ++last;
    text += (text.empty() ? "" : ",") + std::to_string(p) +
            (last > p ? "-" + std::to_string(last) : "");
    // Jumps to the end of the run, and the loop's ++p moves past it.
    p = last;
  }
  return text;
}

std::string secondsText(double seconds) {
  char text[32];
  // Millisecond precision, e.g. 12.5 s prints as 12.500.
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

}  // namespace

// The sum over every skip reason, as printed in the error and the skipped line.
long long ReplayPlan::skippedTotal() const {
  long long total = 0;
  for (long long count : skipped)
    total += count;
  return total;
}

std::optional<ReplayPlan> planReplay(const std::string& path, bool network, std::string& error) {
  auto reader = openCapture(path, error);
  if (!reader)
    return std::nullopt;
  ReplayPlan plan;
  // Keyed by ipv4SortKey so the loop below numbers consoles in address order rather than first
  // appearance.
  std::map<std::uint32_t, ReplayConsole> consoles;  // by the address's sort key
  capture::Packet packet;
  capture::ReadResult result;
  while ((result = reader->next(packet)) == capture::ReadResult::packet) {
    capture::UdpDatagram udp;
    if (!readDmx(packet, udp, &plan.skipped))
      continue;
    std::int64_t ns = nanosecondsOf(packet);
    // firstNs is the first DMX datagram in file order while lastNs is the greatest time seen; a
    // later packet stamped earlier lies before the replay's zero, and dueOf clamps it to the pass
    // start.
    if (plan.datagrams == 0)
      plan.firstNs = ns;
    plan.lastNs = std::max(plan.lastNs, ns);
    ++plan.datagrams;
    // The map entry is created by the console's first datagram.
    ReplayConsole& console = consoles[platform::ipv4SortKey(udp.source)];
    console.captured = udp.source;
    ++console.datagrams;
    // Example: destination port kFirstDmxPort + 2 sets bit 2.
    console.ports |= 1u << (udp.destinationPort - kFirstDmxPort);
  }
  // Only a damaged file fails the plan; any other result ends the read with what was gathered.
  if (result == capture::ReadResult::damaged) {
    error = reader->error();
    return std::nullopt;
  }
  if (plan.datagrams == 0) {
    error = "it holds no DMX datagram (UDP to ports 4097-4112 over IPv4); skipped " +
            std::to_string(plan.skippedTotal()) + " packets";
    return std::nullopt;
  }
  if (consoles.size() > kMaxReplayConsoles) {
    error = "it holds " + std::to_string(consoles.size()) + " consoles; a replay plays at most " +
            std::to_string(kMaxReplayConsoles);
    return std::nullopt;
  }
  for (auto& [key, console] : consoles) {
    console.playsAs =
        network ? console.captured : platform::ipv4FromOctets(127, 0, 0, 2 + plan.consoles.size());
    plan.consoles.push_back(console);
  }
  return plan;
}

std::vector<std::string> planLines(const std::string& path, const ReplayPlan& plan, double speed) {
  char speedText[32];
  std::snprintf(speedText, sizeof speedText, "%g", speed);
  std::vector<std::string> lines{
      "replay " + path + ": " + std::to_string(plan.datagrams) + " DMX datagrams from " +
      std::to_string(plan.consoles.size()) + " console" + (plan.consoles.size() == 1 ? "" : "s") +
      " over " + secondsText(static_cast<double>(plan.lastNs - plan.firstNs) / 1e9) + " s, speed " +
      speedText};
  // Printed even when nothing was skipped, as "replay skipped 0 packets".
  std::string skipped = "replay skipped " + std::to_string(plan.skippedTotal()) + " packets";
  std::string reasons;
  for (int r = 0; r < kSkipReasons; ++r) {
    if (plan.skipped[static_cast<std::size_t>(r)] > 0)
      reasons += (reasons.empty() ? ": " : ", ") +
                 std::to_string(plan.skipped[static_cast<std::size_t>(r)]) + " " + kSkipTexts[r];
  }
  lines.push_back(skipped + reasons);
  for (const ReplayConsole& console : plan.consoles) {
    lines.push_back("replay " + platform::ipv4Text(console.captured) + " as " +
                    platform::ipv4Text(console.playsAs) + " datagrams=" +
                    std::to_string(console.datagrams) + " ports=" + portsText(console.ports));
  }
  return lines;
}

// Sockets, sent counts and failed counts are indexed like plan.consoles.
ReplayPlayer::ReplayPlayer(EventLoop& loop, std::string path, const ReplayPlan& plan,
                           platform::Ipv4 host, double speed, bool repeat)
    : loop_(loop),
      path_(std::move(path)),
      plan_(plan),
      host_(host),
      speed_(speed),
      repeat_(repeat),
      sockets_(plan.consoles.size(), platform::kNoSocket),
      sent_(plan.consoles.size(), 0),
      failed_(plan.consoles.size(), 0) {}

ReplayPlayer::~ReplayPlayer() {
  for (platform::SocketHandle socket : sockets_)
    platform::socketClose(socket);
}

// Returns the index of the first console whose address cannot be bound, or -1 when all are bound;
// sockets already bound stay open until the destructor.
int ReplayPlayer::open() {
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    if (platform::udpOpenBound(plan_.consoles[i].playsAs, 0, sockets_[i]) != 0)
      return static_cast<int>(i);
  }
  return -1;
}

void ReplayPlayer::start() {
  // Datagram times of the first pass count from now.
  passStart_ = EventLoop::Clock::now();
  if (beginPass())
    pump();
}

std::vector<std::string> ReplayPlayer::statusLines() const {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    lines.push_back("dmx " + platform::ipv4Text(plan_.consoles[i].playsAs) + " replayed=" +
                    std::to_string(sent_[i]) + " failed=" + std::to_string(failed_[i]));
  }
  return lines;
}

bool ReplayPlayer::beginPass() {
  // Each pass reads the capture again from its first packet; a failed open leaves its reason in
  // error_ and stops the loop.
  reader_ = openCapture(path_, error_);
  if (!reader_) {
    loop_.stop();
    return false;
  }
  ++passes_;
  return true;
}

// The next DMX datagram of this pass into pending_; false at the end of the
// pass or when the file failed (error_).
bool ReplayPlayer::readNext() {
  capture::Packet packet;
  capture::ReadResult result;
  // Non-DMX packets are skipped without counting, and the payload is copied so it outlives the
  // packet.
  while ((result = reader_->next(packet)) == capture::ReadResult::packet) {
    capture::UdpDatagram udp;
    if (!readDmx(packet, udp, nullptr))
      continue;
    auto console = std::find_if(plan_.consoles.begin(), plan_.consoles.end(),
                                [&](const ReplayConsole& c) { return c.captured == udp.source; });
    if (console == plan_.consoles.end())
      continue;  // the file changed since it was planned: only known consoles play
    pending_ = Pending{static_cast<std::size_t>(console - plan_.consoles.begin()),
                       udp.destinationPort, nanosecondsOf(packet),
                       std::vector<std::uint8_t>(udp.payload, udp.payload + udp.length)};
    return true;
  }
  if (result == capture::ReadResult::damaged)
    error_ = reader_->error();
  return false;
}

EventLoop::Clock::time_point ReplayPlayer::dueOf(std::int64_t ns) const {
  // Example: at speed 2 a datagram 1.5 s after firstNs is due 0.75 s after passStart_.
  double seconds = static_cast<double>(ns - plan_.firstNs) / 1e9 / speed_;
  return passStart_ + std::chrono::duration_cast<EventLoop::Clock::duration>(
                          std::chrono::duration<double>(std::max(seconds, 0.0)));
}

void ReplayPlayer::pump() {
  // Each turn sends at most kSendsPerTurn datagrams that are already due, then yields to the loop.
  for (int sends = 0; sends < kSendsPerTurn; ++sends) {
    if (!pending_ && !readNext()) {
      // A file error, or the end of the only pass, ends the run.
      if (!error_.empty() || !repeat_) {
        loop_.stop();
        return;
      }
      // Again from the start, one mean interval after the last datagram (a
      // second for a capture of one), so that the passes keep the pace.
      std::int64_t span = plan_.lastNs - plan_.firstNs;
      // Example: 441 datagrams over 10 s give a gap of 10/440 s, about 22.7 ms.
      std::int64_t gap = plan_.datagrams > 1 ? span / (plan_.datagrams - 1) : 1000000000;
      // dueOf still counts from the old pass start here, so the new pass starts (span + gap) /
      // speed after it.
      passStart_ = dueOf(plan_.lastNs + gap);
      if (!beginPass() || !readNext()) {
        loop_.stop();
        return;
      }
    }
    auto due = dueOf(pending_->ns);
    if (due > EventLoop::Clock::now()) {
      // Not yet due: wait on the loop instead of spinning, and pending_ keeps the datagram until
      // then.
      loop_.at(due, [this] { pump(); });
      return;
    }
    const Pending& datagram = *pending_;
    int length = static_cast<int>(datagram.payload.size());
    int error = platform::udpSendTo(sockets_[datagram.console], datagram.payload.data(), length,
                                    host_, datagram.port);
    // Nobody listening shows up as a refused send on loopback: counted.
    ++(error == 0 ? sent_ : failed_)[datagram.console];
    // The next iteration reads a fresh datagram.
    pending_.reset();
  }
  // Reached only after a full batch: rescheduling at once lets the loop handle a stop request
  // between batches.
  loop_.at(EventLoop::Clock::now(), [this] { pump(); });
}

}  // namespace pv::consolesim
