/*
 * Produces one simulated console's DMX level datagrams. fillLevels computes a port's levels from
 * the pattern and the time, then applies that port's holds. buildDmxDatagram puts the levels
 * behind the header, escape-encoded when asked and small enough. On each sendFrame, DmxSender runs
 * both once per port through a socket bound to the console's address and counts sent and failed
 * datagrams.
 */
#include "tools/console-sim/dmx_sender.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/byte_order.h"
#include "platform/ipv4_text.h"
#include "platform/udp_socket.h"
#include "tools/console-sim/escape_encoder.h"

namespace pv::consolesim {

namespace {

void fillWave(int consoleIndex, int port, double seconds, std::uint8_t* levels, int count) {
  // For console 0 on port 0 this is 0.3 waves a second at offset 0; each further port or console
  // runs a little faster and is shifted.
  double speed = 0.3 + 0.07 * port + 0.11 * consoleIndex;  // waves per second
  double offset = 0.37 * consoleIndex + port / 8.0;
  for (int channel = 0; channel < count; ++channel) {
    // A wavelength of 40 channels, so the rows of a 32-wide grid differ.
    double phase = seconds * speed + channel / 40.0 + offset;
    double wave = std::sin(2.0 * std::numbers::pi * phase);
    // Negative half-waves become 0, so runs of zero channels appear; a crest of 1.0 gives 255.
    levels[channel] = wave > 0 ? static_cast<std::uint8_t>(std::lround(255.0 * wave)) : 0;
  }
}

}  // namespace

void fillLevels(int consoleIndex, int port, double seconds, std::uint8_t* levels, int count,
                Pattern pattern, const std::vector<LevelHold>& holds) {
  if (count <= 0)
    return;
  if (pattern == Pattern::Wave) {
    fillWave(consoleIndex, port, seconds, levels, count);
  } else {
    std::fill(levels, levels + count, std::uint8_t{0});
    if (pattern == Pattern::Chase) {
      // At 4 steps a second, 1.3 seconds gives step 5 and lights the sixth channel; the modulo
      // wraps the chase around count channels.
      auto step = static_cast<long long>(std::floor(seconds * kChaseStepsPerSecond));
      levels[step % count] = 255;
    }
  }
  for (const LevelHold& hold : holds) {
    if (hold.port != port)
      continue;
    // Hold channels count from 1 and stop at count, so a hold that runs past the end changes only
    // the channels that exist.
    for (int channel = hold.first; channel <= hold.last && channel <= count; ++channel)
      levels[channel - 1] = hold.value;
  }
}

std::vector<std::uint8_t> buildDmxDatagram(int port, const std::uint8_t* levels, int count,
                                           bool encoded) {
  std::vector<std::uint8_t> data;
  if (encoded)
    data = encodeEscapes(levels, count);
  // When encoded data are longer than kMaxLevels, the raw levels are sent instead and the encoding
  // byte is left at 0.
  if (encoded && data.size() > kMaxLevels)
    encoded = false;
  if (!encoded)
    data.assign(levels, levels + count);

  // Zero-filled, so header bytes not written below stay 0.
  std::vector<std::uint8_t> datagram(kDatagramHeaderBytes + data.size(), 0);
  // Bytes 0-1 carry the destination port, as the driver's own level datagrams do;
  // the driver does not read them.
  std::uint16_t destination = static_cast<std::uint16_t>(kFirstDmxPort + port);
  writeLe16(datagram.data(), destination);
  datagram[kEncodingOffset] = encoded ? kEncodedData : 0;
  writeLe16(datagram.data() + kLengthOffset, static_cast<std::uint16_t>(data.size()));
  std::copy(data.begin(), data.end(), datagram.begin() + kDatagramHeaderBytes);
  return datagram;
}

DmxSender::DmxSender(int consoleIndex, platform::Ipv4 console, const DmxSettings& settings)
    : consoleIndex_(consoleIndex),
      console_(console),
      settings_(settings),
      levels_(static_cast<std::size_t>(settings.channels)) {}

DmxSender::~DmxSender() {
  platform::socketClose(socket_);
}

bool DmxSender::open() {
  return platform::udpOpenBound(console_, 0, socket_) == 0;
}

void DmxSender::sendFrame() {
  // Time comes from the frame count, not the clock: frame 88 at 44 fps is 2.0 seconds, so the
  // patterns advance evenly even when sends lag.
  double seconds = static_cast<double>(frames_) / settings_.fps;
  for (int port = 0; port < settings_.ports; ++port) {
    fillLevels(consoleIndex_, port, seconds, levels_.data(), settings_.channels, settings_.pattern,
               settings_.holds);
    auto datagram = buildDmxDatagram(port, levels_.data(), settings_.channels, settings_.encoded);
    int error =
        platform::udpSendTo(socket_, datagram.data(), static_cast<int>(datagram.size()),
                            settings_.host, static_cast<std::uint16_t>(kFirstDmxPort + port));
    // Nobody listening yet shows up as a refused send on loopback: counted, not fatal.
    if (error == 0) {
      ++datagrams_;
    } else {
      ++failed_;
    }
  }
  ++frames_;
}

std::string DmxSender::statusLine() const {
  return "dmx " + platform::ipv4Text(console_) + " frames=" + std::to_string(frames_) +
         " datagrams=" + std::to_string(datagrams_) + " failed=" + std::to_string(failed_);
}

}  // namespace pv::consolesim
