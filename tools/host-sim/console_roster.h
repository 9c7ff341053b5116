#pragma once
// Every console heard on the driver's ports, as watch and consoles show them:
// detections keep running beside the bound consoles, so consoles that start
// later are heard and bound too, up to the driver's 20. Those it cannot bind
// are named, never dropped silently.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket_types.h"
#include "tools/host-sim/driver_library.h"
#include "tools/host-sim/host_session.h"
#include "tools/host-sim/port_survey.h"

namespace pv::hostsim {

// The driver's console table holds this many consoles, and a detection
// reports at most this many senders.
inline constexpr int kDriverConsoleLimit = 20;

// Whether the driver's console link (this process's TCP connections to the
// console software, `remotes`) leads to `console`: at its address or at host
// 1 of its network, the driver's second try.
bool linkLeadsTo(const std::vector<platform::Ipv4>& remotes, platform::Ipv4 console);

struct RosterConsole {
  PvDeviceDescriptor record{};
  std::string address;
  platform::Ipv4 ipv4 = 0;
  int handle = kNoHandle;                   // kNoHandle: not bound
  std::unique_ptr<ConsoleBinding> binding;  // the roster's own Connect, if it made it
  bool leftOut = false;                     // Connect refused it: the table is full
  Clock::time_point lastHeard{};            // the last detection that heard it
  std::vector<PortState> ports;
  bool bound() const { return handle != kNoHandle; }
};

class ConsoleRoster {
 public:
  // `bindAll`: bind every console heard (else only `only`); `hasLink`: the
  // driver keeps a console link (PvHalcyn).
  ConsoleRoster(DriverLibrary& driver, bool bindAll, std::optional<platform::Ipv4> only,
                int detectMs, bool hasLink);
  ~ConsoleRoster();
  ConsoleRoster(const ConsoleRoster&) = delete;
  ConsoleRoster& operator=(const ConsoleRoster&) = delete;

  // The consoles of the first detection; `boundHandle` is the console the
  // command already bound (kNoHandle: none), kept as the first.
  void add(const std::vector<PvDeviceDescriptor>& detected, const std::string& boundAddress,
           int boundHandle, Clock::time_point now);
  // Moves the background detection on: ends it once it has listened long
  // enough, adds and binds what it heard, and starts the next.
  void poll(Clock::time_point now);
  void sample(Clock::time_point now);

  std::vector<RosterConsole>& consoles() { return consoles_; }
  const std::vector<RosterConsole>& consoles() const { return consoles_; }
  std::vector<std::string> leftOut() const;
  // A detection came back full: more consoles than it reports may send.
  bool detectionFull() const { return detectionFull_; }
  // "open", "closed" or "none" (a driver without a console link) for the
  // console, "-" for one the link does not lead to.
  std::string linkState(const RosterConsole& console) const;
  // What happened since the last call, as plain lines: "console 127.0.0.5
  // heard, bound handle=3", "console 127.0.0.25 heard, left out: ...".
  std::vector<std::string> takeEvents();
  // Looks the driver's console connection up again (this process's TCP
  // connections to port 1100).
  void refreshLink();

 private:
  void hear(const PvDeviceDescriptor& record, Clock::time_point now);
  void bind(RosterConsole& console);

  DriverLibrary& driver_;
  bool bindAll_;
  std::optional<platform::Ipv4> only_;
  int detectMs_;
  bool hasLink_;
  bool detecting_ = false;
  Clock::time_point detectStart_{};
  bool detectionFull_ = false;
  std::string linkedAddress_;  // the console bound anew last: the link follows it
  std::vector<platform::Ipv4> linkRemotes_;
  std::vector<RosterConsole> consoles_;
  std::vector<std::string> events_;
  bool started_ = false;             // past the first detection's consoles
  std::vector<unsigned char> list_;  // the host's device list of a detection
};

}  // namespace pv::hostsim
