// console-sim: plays one or more consoles from loopback addresses. Each sends
// DMX to the driver's host, prints the MIDI datagrams it receives on UDP 1350,
// prints the auto-focus datagrams it receives on UDP 4352, and plays the
// console software on TCP 1100, printing each message frame.
// It also plays the console software's two windows and prints the copy-data
// messages they receive.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ipv4_text.h"
#include "platform/socket_types.h"
#include "tools/common/output.h"
#include "tools/console-sim/datagram_listener.h"
#include "tools/console-sim/dmx_sender.h"
#include "tools/console-sim/event_loop.h"
#include "tools/console-sim/focus_listener.h"
#include "tools/console-sim/link_listener.h"
#include "tools/console-sim/midi_listener.h"
#include "tools/console-sim/options.h"
#include "tools/console-sim/replay.h"
#include "tools/console-sim/window_player.h"

namespace pv::consolesim {
namespace {

// Exit code of a capture that cannot be replayed (unreadable, damaged, no DMX).
constexpr int kExitReplay = 3;

// Everything one console plays; a later role (say, answers of the console
// software) gets a member and a handler here. A replayed console sends the
// capture's DMX instead of its own (`dmx` is null).
struct Console {
  Console(EventLoop& loop, int index, platform::Ipv4 consoleAddress, const DmxSettings* settings)
      : address(consoleAddress),
        dmx(settings ? std::make_unique<DmxSender>(index, consoleAddress, *settings) : nullptr),
        midi(loop, consoleAddress, kMidiPort, "midi", describeMidiDatagram),
        focus(loop, consoleAddress, kFocusPort, "focus", describeFocusDatagram),
        link(loop, consoleAddress) {}

  platform::Ipv4 address;
  std::unique_ptr<DmxSender> dmx;
  DatagramListener midi;
  DatagramListener focus;
  LinkListener link;
};

// Says which socket could not be had, with the system's reason.
bool opened(bool done, const std::string& what) {
  if (!done)
    tools::printFailure("console-sim", "cannot " + what + ": " + tools::systemReason());
  return done;
}

bool openConsole(Console& console, bool playLink) {
  std::string where = platform::ipv4Text(console.address);
  return opened(!console.dmx || console.dmx->open(), "bind a UDP socket to " + where) &&
         opened(console.midi.open(), "bind UDP " + where + ":1350") &&
         opened(console.focus.open(), "bind UDP " + where + ":4352") &&
         opened(!playLink || console.link.open(), "listen on TCP " + where + ":1100");
}

std::string numberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::chrono::steady_clock::duration secondsDuration(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

// Where a console sends and listens, for --network, where a firewall or a
// wrong address is the usual reason nothing arrives.
std::string networkLine(platform::Ipv4 address, const Options& options) {
  std::string console = platform::ipv4Text(address);
  return "network: console " + console + " sends DMX from " + console + " to " +
         platform::ipv4Text(options.host) + "; listens on " + console + " UDP 1350, 4352" +
         (options.link ? ", TCP 1100" : "");
}

void printStatus(const std::vector<std::unique_ptr<Console>>& consoles,
                 const ReplayPlayer* replay) {
  if (replay) {
    for (auto& line : replay->statusLines())
      tools::printLine(line);
    return;
  }
  for (auto& c : consoles)
    tools::printLine(c->dmx->statusLine());
}

std::string readyLine(const Console& console, const Options& options, const ReplayPlan* plan,
                      std::size_t index) {
  std::string line = "console " + platform::ipv4Text(console.address) + " ready ";
  if (plan) {
    line += "replay=" + platform::ipv4Text(plan->consoles[index].captured);
  } else {
    line += "ports=" + std::to_string(options.ports) +
            " channels=" + std::to_string(options.channels) + " fps=" + numberText(options.fps) +
            " encoded=" + (options.encoded ? "yes" : "no");
  }
  return line + " host=" + platform::ipv4Text(options.host);
}

int run(const Options& options) {
  EventLoop loop;
  // A replay reads the whole capture first: a damaged one sends nothing.
  std::optional<ReplayPlan> plan;
  std::vector<platform::Ipv4> addresses = options.consoles;
  if (!options.replay.empty()) {
    std::string error;
    plan = planReplay(options.replay, options.network, error);
    if (!plan) {
      tools::printFailure("console-sim", "cannot replay " + options.replay + ": " + error);
      return kExitReplay;
    }
    addresses.clear();
    for (const ReplayConsole& console : plan->consoles)
      addresses.push_back(console.playsAs);
    for (auto& line : planLines(options.replay, *plan, options.speed))
      tools::printLine(line);
  }
  DmxSettings settings{options.host,    options.ports,   options.channels, options.fps,
                       options.encoded, options.pattern, options.holds};
  std::vector<std::unique_ptr<Console>> consoles;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    consoles.push_back(std::make_unique<Console>(loop, static_cast<int>(i), addresses[i],
                                                 plan ? nullptr : &settings));
    if (!openConsole(*consoles.back(), options.link))
      return 2;
  }
  std::unique_ptr<ReplayPlayer> replay;
  if (plan) {
    replay = std::make_unique<ReplayPlayer>(loop, options.replay, *plan, options.host,
                                            options.speed, options.loop);
    int failed = replay->open();
    if (failed >= 0 &&
        !opened(false, "bind a UDP socket to " +
                           platform::ipv4Text(addresses[static_cast<std::size_t>(failed)])))
      return 2;
  } else {
    loop.every(secondsDuration(1.0 / options.fps), [&] {
      for (auto& c : consoles)
        c->dmx->sendFrame();
    });
  }
  if (!options.quietDmx)
    loop.every(std::chrono::seconds(1), [&] { printStatus(consoles, replay.get()); });
  loop.stopAfter(secondsDuration(options.seconds));

  // The console software's windows, for messages that do not go over TCP.
  WindowPlayer windows;
  if (options.windows) {
    for (const char* name : {"RTInterface", "Dorvatine_Browser"}) {
      if (windows.open(name)) {
        tools::printLine(std::string("window ") + name + " ready");
      } else {
        tools::printError(std::string("console-sim: cannot play the window ") + name +
                          " (another program owns it: the console software or another "
                          "console-sim); --no-windows leaves the windows to it");
      }
    }
  }

  if (options.network) {
    for (auto& c : consoles)
      tools::printLine(networkLine(c->address, options));
  }
  for (std::size_t i = 0; i < consoles.size(); ++i)
    tools::printLine(readyLine(*consoles[i], options, plan ? &*plan : nullptr, i));
  if (replay)
    replay->start();
  loop.run();
  printStatus(consoles, replay.get());
  int result = 0;
  if (replay && !replay->error().empty()) {
    tools::printFailure("console-sim", "cannot replay " + options.replay + ": " + replay->error());
    result = kExitReplay;
  } else if (replay) {
    tools::printLine("replay done passes=" + std::to_string(replay->passes()));
  }
  tools::printLine("stopped");
  return result;
}

}  // namespace
}  // namespace pv::consolesim

int main(int argc, char** argv) {
  std::string error;
  auto options = pv::consolesim::parseOptions(argc, argv, error);
  if (!options) {
    if (!error.empty()) {
      pv::tools::printFailure("console-sim", error);
      return 1;
    }
    std::fputs(pv::consolesim::kUsage, stdout);
    return 0;
  }
  if (options->version) {
    pv::tools::printLine(pv::tools::versionLine("console-sim"));
    return 0;
  }
  // Windows needs its socket library started before the first socket.
  if (pv::platform::socketLibraryStart() != 0) {
    pv::tools::printFailure("console-sim", "cannot start the socket library");
    return 2;
  }
  int result = pv::consolesim::run(*options);
  pv::platform::socketLibraryStop();
  return result;
}
