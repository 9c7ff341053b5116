#pragma once
// Writes a pcapng file of synthesized UDP datagrams over IPv4 (raw IP, no
// link header), which Wireshark, libpcap and the replay all read: a section
// header naming the application, one interface, then a block per datagram,
// each written whole and flushed so that a crash leaves a readable file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/socket_types.h"

namespace pv::capture {

struct UdpEndpoints {
  platform::Ipv4 source = 0;  // network order
  platform::Ipv4 destination = 0;
  std::uint16_t sourcePort = 0;
  std::uint16_t destinationPort = 0;
};

// The IPv4 and UDP headers (checksums computed) with the payload after them.
std::vector<std::uint8_t> ipv4UdpPacket(const UdpEndpoints& endpoints, const std::uint8_t* payload,
                                        std::size_t length);

class PcapngWriter {
 public:
  // Takes over `file` (opened to write bytes) and writes the section header
  // with `application` and `comment`, and the one interface, `interfaceName`.
  PcapngWriter(std::FILE* file, const std::string& application, const std::string& comment,
               const std::string& interfaceName);
  ~PcapngWriter();
  PcapngWriter(const PcapngWriter&) = delete;
  PcapngWriter& operator=(const PcapngWriter&) = delete;

  // One datagram, time-stamped in microseconds since 1970-01-01 UTC.
  void writeUdp(std::int64_t microseconds, const UdpEndpoints& endpoints,
                const std::uint8_t* payload, std::size_t length);
  // Hands what was written to the system; false once anything failed.
  bool flush();
  bool ok() const { return ok_; }

 private:
  void writeBlock(std::uint32_t type, const std::vector<std::uint8_t>& body);

  std::FILE* file_;
  bool ok_ = true;
};

}  // namespace pv::capture
