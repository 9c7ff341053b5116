#pragma once
// A captured packet read down to its UDP datagram over IPv4, through the
// link layers capture files hold: Ethernet (802.1Q and 802.1ad tags too),
// Linux cooked (SLL and SLL2), raw IP and BSD loopback. What is not such a
// datagram is named by kind, so a replay can count what it skipped.
#include <cstdint>

#include "platform/socket_types.h"
#include "tools/capture/capture_reader.h"

namespace pv::capture {

struct UdpDatagram {
  platform::Ipv4 source = 0;  // network order, as the platform holds addresses
  platform::Ipv4 destination = 0;
  std::uint16_t sourcePort = 0;
  std::uint16_t destinationPort = 0;
  const std::uint8_t* payload = nullptr;  // within the packet's data
  std::uint32_t length = 0;
};

enum class PacketKind {
  udp,        // a whole UDP datagram over IPv4
  otherLink,  // a link type this reader does not take apart
  notIpv4,    // ARP, IPv6, ...
  notUdp,     // TCP, ICMP, ...
  fragment,   // a piece of an IPv4 datagram (not put together again)
  cutShort,   // the capture kept less of it than the datagram needs
  malformed,  // headers that contradict themselves or the packet's length
};
inline constexpr int kPacketKinds = 7;

// The datagram in `packet`, or why there is none.
PacketKind readUdp(const Packet& packet, UdpDatagram& datagram);

// "not IPv4", "not UDP", ...: what the kind is, for counts of skipped packets.
const char* packetKindText(PacketKind kind);

}  // namespace pv::capture
