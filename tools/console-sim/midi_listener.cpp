#include "tools/console-sim/midi_listener.h"

#include "platform/udp_socket.h"
#include "tools/common/address_text.h"
#include "tools/common/hex_text.h"
#include "tools/common/output.h"

namespace pv::consolesim {

std::string describeMidiDatagram(const std::uint8_t* datagram, int size) {
  if (size < 2)
    return "short received=" + std::to_string(size);
  int sizeField = datagram[0] | (datagram[1] << 8);
  std::string text = "size=" + std::to_string(sizeField) + " data=";
  if (size > kMidiHeaderBytes) {
    text += tools::hexBytes(datagram + kMidiHeaderBytes,
                            static_cast<std::size_t>(size - kMidiHeaderBytes), " ");
  }
  if (sizeField != size)
    text += " received=" + std::to_string(size);
  return text;
}

MidiListener::~MidiListener() {
  if (socket_ != platform::kNoSocket)
    loop_.unwatch(socket_);
  platform::socketClose(socket_);
}

bool MidiListener::open() {
  socket_ = platform::udpOpenBound(console_, kMidiPort);
  if (socket_ == platform::kNoSocket)
    return false;
  loop_.watch(socket_, [this] { onReadable(); });
  return true;
}

void MidiListener::onReadable() {
  std::uint8_t datagram[2048];
  platform::Ipv4 sender = 0;
  int size = platform::udpReceiveFrom(socket_, datagram, sizeof datagram, &sender);
  std::string prefix = "midi " + tools::dottedAddress(console_) + " ";
  if (size < 0) {
    tools::printLine(prefix + "unreadable datagram");
    return;
  }
  tools::printLine(prefix + describeMidiDatagram(datagram, size));
}

}  // namespace pv::consolesim
