/*
 * Takes a captured packet apart down to a UDP datagram over IPv4, or names why it cannot.
 * linkLayer picks the link header by the packet's link type and finds where the IPv4 header
 * starts, with afterEtherType stepping over VLAN tags. readUdp then checks the IPv4 and UDP
 * headers against each other and against the captured and original lengths, and fills the datagram
 * with pointers into the packet's own data, so the datagram is only usable while that data is. A
 * shortfall counts as cutShort when the packet on the wire was long enough, and as malformed when
 * it was not.
 */
#include "tools/capture/captured_udp.h"

namespace pv::capture {
namespace {

constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::uint16_t kEtherQinQ = 0x88A8;
constexpr std::uint16_t kEtherOldQinQ = 0x9100;
constexpr std::uint32_t kFamilyInet = 2;  // AF_INET on every system that writes loopback captures
constexpr std::uint8_t kProtocolUdp = 17;

std::uint16_t be16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

// Where the IPv4 header starts, or why the packet has none.
struct LinkResult {
  PacketKind kind = PacketKind::udp;
  std::uint32_t ipAt = 0;
};

// A shortfall is cutShort if only the capture was short, malformed if the wire packet was. For
// example, Ethernet needs 14 bytes: 10 captured of 60 gives cutShort, while 10 captured of 10
// gives malformed.
LinkResult missing(const Packet& packet, std::uint32_t needed) {
  return {packet.originalLength >= needed ? PacketKind::cutShort : PacketKind::malformed, 0};
}

// The link header ends at `at` with an EtherType; virtual network tags
// between it and the IPv4 header are skipped.
LinkResult afterEtherType(const Packet& packet, std::uint32_t at) {
  if (packet.capturedLength < at)
    return missing(packet, at);
  // The EtherType is the link header's last two bytes: bytes 12 and 13 for Ethernet (at 14), bytes
  // 14 and 15 for Linux cooked (at 16).
  std::uint16_t type = be16(packet.data + at - 2);
  // Each tag adds 4 bytes and ends with the next EtherType. With one 802.1Q tag, 0x8100 is read at
  // 12, `at` moves to 18, and the type is read at 16, so IPv4 starts at 18.
  while (type == kEtherVlan || type == kEtherQinQ || type == kEtherOldQinQ) {
    at += 4;
    if (packet.capturedLength < at)
      return missing(packet, at);
    type = be16(packet.data + at - 2);
  }
  return {type == kEtherIpv4 ? PacketKind::udp : PacketKind::notIpv4, at};
}

LinkResult linkLayer(const Packet& packet) {
  const std::uint8_t* data = packet.data;
  switch (packet.linkType) {
    case kLinkEthernet:
      return afterEtherType(packet, 14);
    case kLinkLinuxCooked:
      return afterEtherType(packet, 16);
    case kLinkLinuxCooked2: {
      if (packet.capturedLength < 20)
        return missing(packet, 20);
      // SLL2 puts its protocol type in the first two bytes of a 20-byte header.
      return {be16(data) == kEtherIpv4 ? PacketKind::udp : PacketKind::notIpv4, 20};
    }
    case kLinkNull:
    case kLinkLoop: {
      if (packet.capturedLength < 4)
        return missing(packet, 4);
      // The family in either byte order: a null header is in the writer's.
      std::uint32_t big =
          (std::uint32_t{data[0]} << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
      std::uint32_t little =
          (std::uint32_t{data[3]} << 24) | (data[2] << 16) | (data[1] << 8) | data[0];
      // Loop headers are always big-endian, so only null headers are also tried little-endian. A
      // little-endian writer's bytes 02 00 00 00 give big 0x02000000 but little 2, which is taken
      // as inet.
      bool inet = big == kFamilyInet || (packet.linkType == kLinkNull && little == kFamilyInet);
      return {inet ? PacketKind::udp : PacketKind::notIpv4, 4};
    }
    case kLinkRaw:
      if (packet.capturedLength < 1)
        return missing(packet, 1);
      // With no link header, the IP version nibble alone tells IPv4 apart.
      return {(data[0] >> 4) == 4 ? PacketKind::udp : PacketKind::notIpv4, 0};
    case kLinkIpv4:
      // Nothing is checked here; readUdp rejects a wrong version as malformed.
      return {PacketKind::udp, 0};
    default:
      return {PacketKind::otherLink, 0};
  }
}

}  // namespace

PacketKind readUdp(const Packet& packet, UdpDatagram& datagram) {
  LinkResult link = linkLayer(packet);
  if (link.kind != PacketKind::udp)
    return link.kind;
  // This cannot underflow, because linkLayer returns udp only after checking capturedLength >=
  // ipAt, or with ipAt 0.
  std::uint32_t captured = packet.capturedLength - link.ipAt;
  // The original length is checked against ipAt first, because it may be shorter than the captured
  // link header claims.
  std::uint32_t original =
      packet.originalLength > link.ipAt ? packet.originalLength - link.ipAt : 0;
  const std::uint8_t* ip = packet.data + link.ipAt;
  if (captured < 20)
    return original >= 20 ? PacketKind::cutShort : PacketKind::malformed;
  // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
  std::uint32_t headerBytes = (ip[0] & 0x0Fu) * 4;
  std::uint32_t total = be16(ip + 2);
  // The total length is checked against the original length here and against the captured length
  // only later. A header that lies about the wire packet is malformed, while one the capture
  // merely cut is cutShort.
  if ((ip[0] >> 4) != 4 || headerBytes < 20 || total < headerBytes || total > original)
    return PacketKind::malformed;
  bool moreFragments = (ip[6] & 0x20) != 0;
  // A first fragment has the more-fragments flag set at offset 0, and a last one has the flag
  // clear at a nonzero offset, so either test alone would miss one of them.
  bool laterFragment = (be16(ip + 6) & 0x1FFF) != 0;
  if (moreFragments || laterFragment)
    return PacketKind::fragment;
  if (ip[9] != kProtocolUdp)
    return PacketKind::notUdp;
  // This comes after the protocol test, so a truncated TCP packet is counted as notUdp rather than
  // cutShort.
  if (total > captured)
    return PacketKind::cutShort;
  const std::uint8_t* udp = ip + headerBytes;
  std::uint32_t udpBytes = total - headerBytes;
  if (udpBytes < 8)
    return PacketKind::malformed;
  std::uint32_t udpLength = be16(udp + 4);
  // A UDP length shorter than the IP payload is accepted, and the bytes past it are ignored.
  if (udpLength < 8 || udpLength > udpBytes)
    return PacketKind::malformed;
  // Addresses stay in network order: their bytes as they are.
  datagram.source = static_cast<platform::Ipv4>(ip[12] | (ip[13] << 8) | (ip[14] << 16) |
                                                (std::uint32_t{ip[15]} << 24));
  datagram.destination = static_cast<platform::Ipv4>(ip[16] | (ip[17] << 8) | (ip[18] << 16) |
                                                     (std::uint32_t{ip[19]} << 24));
  datagram.sourcePort = be16(udp);
  datagram.destinationPort = be16(udp + 2);
  datagram.payload = udp + 8;
  // The payload length comes from the UDP header, not from the IP total, so trailing padding is
  // left out.
  datagram.length = udpLength - 8;
  return PacketKind::udp;
}

const char* packetKindText(PacketKind kind) {
  switch (kind) {
    case PacketKind::udp:
      return "UDP";
    case PacketKind::otherLink:
      return "of another link type";
    case PacketKind::notIpv4:
      return "not IPv4";
    case PacketKind::notUdp:
      return "not UDP";
    case PacketKind::fragment:
      return "IPv4 fragments";
    case PacketKind::cutShort:
      return "cut short by the capture";
    case PacketKind::malformed:
      return "malformed";
  }
  // Reached only by a value outside the listed kinds.
  return "?";
}

}  // namespace pv::capture
