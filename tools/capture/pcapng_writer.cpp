/*
 * Builds the blocks of a little-endian pcapng file in memory and appends them to a file the writer
 * owns. ipv4UdpPacket synthesizes a 20-byte IPv4 header and a UDP header with both checksums. The
 * constructor writes the section header and a single raw-IP interface with microsecond resolution,
 * then flushes; each writeUdp adds one enhanced packet block on interface 0. ok_ is sticky: after
 * the first failed write or flush, later writes and flushes are skipped and ok() stays false.
 */
#include "tools/capture/pcapng_writer.h"

#include <algorithm>

namespace pv::capture {
namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint32_t kInterfaceBlock = 1;
constexpr std::uint32_t kEnhancedPacketBlock = 6;
constexpr std::uint16_t kLinkTypeRaw = 101;
constexpr std::uint32_t kSnapLength = 65535;
constexpr std::uint16_t kOptionComment = 1;
constexpr std::uint16_t kOptionApplication = 4;  // in the section header
constexpr std::uint16_t kOptionName = 2;         // in the interface block
constexpr std::uint16_t kOptionTimeResolution = 9;
constexpr std::uint8_t kMicroseconds = 6;

// The file is written little-endian, as its byte-order magic says.
void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

void padTo4(std::vector<std::uint8_t>& out) {
  while (out.size() % 4 != 0)
    out.push_back(0);
}

void putOption(std::vector<std::uint8_t>& out, std::uint16_t code, const std::string& value) {
  // 16 bits hold the length; 0xFFFC is a multiple of 4, so a value cut to it needs no padding.
  std::size_t length = value.size() > 0xFFFC ? 0xFFFC : value.size();
  put16(out, code);
  put16(out, static_cast<std::uint16_t>(length));
  out.insert(out.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length));
  padTo4(out);
}

void endOptions(std::vector<std::uint8_t>& out) {
  // The end-of-options marker is code 0 with length 0, written as one zero word.
  put32(out, 0);
}

// The ones' complement sum of 16-bit words, as IPv4 and UDP check it.
std::uint32_t addWords(std::uint32_t sum, const std::uint8_t* data, std::size_t length) {
  // Words are read big-endian, as on the wire.
  for (std::size_t i = 0; i + 1 < length; i += 2)
    sum += static_cast<std::uint32_t>((data[i] << 8) | data[i + 1]);
  if (length % 2)
    sum += static_cast<std::uint32_t>(data[length - 1] << 8);
  return sum;
}

std::uint16_t foldSum(std::uint32_t sum) {
  // Carries fold back into 16 bits before the complement: 0x12345 becomes 0x2346, and its
  // complement is 0xDCB9.
  while (sum >> 16)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void putBe16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

void putAddress(std::uint8_t* at, platform::Ipv4 address) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<std::uint8_t>(address >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> ipv4UdpPacket(const UdpEndpoints& endpoints, const std::uint8_t* payload,
                                        std::size_t length) {
  std::size_t udpLength = 8 + length;
  // Zero-filled, so the checksum fields are still zero when the sums below include them. With a
  // 10-byte payload, udpLength is 18 and the packet is 38 bytes.
  std::vector<std::uint8_t> packet(20 + udpLength, 0);
  std::uint8_t* ip = packet.data();
  ip[0] = 0x45;  // version 4, a 20-byte header
  putBe16(ip + 2, static_cast<std::uint32_t>(packet.size()));
  ip[6] = 0x40;  // don't fragment
  ip[8] = 64;    // time to live
  ip[9] = 17;    // UDP
  putAddress(ip + 12, endpoints.source);
  putAddress(ip + 16, endpoints.destination);
  // This must come after every other header field is set, since the sum covers all 20 bytes.
  putBe16(ip + 10, foldSum(addWords(0, ip, 20)));

  std::uint8_t* udp = ip + 20;
  putBe16(udp, endpoints.sourcePort);
  putBe16(udp + 2, endpoints.destinationPort);
  putBe16(udp + 4, static_cast<std::uint32_t>(udpLength));
  std::copy(payload, payload + length, udp + 8);
  // The checksum covers a pseudo header of addresses, protocol and length.
  std::uint32_t sum = addWords(0, ip + 12, 8) + 17 + static_cast<std::uint32_t>(udpLength);
  std::uint16_t check = foldSum(addWords(sum, udp, udpLength));
  putBe16(udp + 6, check == 0 ? 0xFFFF : check);  // 0 would mean "no checksum"
  return packet;
}

PcapngWriter::PcapngWriter(std::FILE* file, const std::string& application,
                           const std::string& comment, const std::string& interfaceName)
    : file_(file) {
  std::vector<std::uint8_t> section;
  put32(section, kByteOrderMagic);
  put16(section, 1);  // version 1.0
  put16(section, 0);
  // The 64-bit section length is -1, written as two all-ones words.
  put32(section, 0xFFFFFFFF);  // section length not known: -1
  put32(section, 0xFFFFFFFF);
  putOption(section, kOptionApplication, application);
  putOption(section, kOptionComment, comment);
  endOptions(section);
  writeBlock(kSectionHeader, section);

  std::vector<std::uint8_t> face;
  put16(face, kLinkTypeRaw);
  put16(face, 0);
  put32(face, kSnapLength);
  putOption(face, kOptionName, interfaceName);
  // The time resolution option has length 1; its value 6 means 10^-6 seconds, and padTo4 adds
  // three zero bytes.
  put16(face, kOptionTimeResolution);
  put16(face, 1);
  face.push_back(kMicroseconds);
  padTo4(face);
  endOptions(face);
  writeBlock(kInterfaceBlock, face);
  // Flushing here means a file with only headers can already be read.
  flush();
}

PcapngWriter::~PcapngWriter() {
  // The file is closed without checking the result, so only ok() reports failures.
  std::fclose(file_);
}

void PcapngWriter::writeUdp(std::int64_t microseconds, const UdpEndpoints& endpoints,
                            const std::uint8_t* payload, std::size_t length) {
  std::vector<std::uint8_t> packet = ipv4UdpPacket(endpoints, payload, length);
  auto units = static_cast<std::uint64_t>(microseconds);
  std::vector<std::uint8_t> body;
  body.reserve(20 + packet.size() + 4);
  put32(body, 0);  // interface 0
  // The 64-bit time stamp is split into high then low words, counted in the interface's
  // microseconds.
  put32(body, static_cast<std::uint32_t>(units >> 32));
  put32(body, static_cast<std::uint32_t>(units));
  put32(body, static_cast<std::uint32_t>(packet.size()));
  // Captured and original lengths are equal, because each packet is written whole.
  put32(body, static_cast<std::uint32_t>(packet.size()));
  body.insert(body.end(), packet.begin(), packet.end());
  padTo4(body);
  writeBlock(kEnhancedPacketBlock, body);
}

bool PcapngWriter::flush() {
  // Once ok_ is false, fflush is no longer called.
  ok_ = ok_ && std::fflush(file_) == 0;
  return ok_;
}

void PcapngWriter::writeBlock(std::uint32_t type, const std::vector<std::uint8_t>& body) {
  // Type, length and the trailing copy of the length each take 4 bytes, which gives the 12 added
  // to the body.
  auto length = static_cast<std::uint32_t>(12 + body.size());
  std::vector<std::uint8_t> block;
  block.reserve(length);
  put32(block, type);
  put32(block, length);
  block.insert(block.end(), body.begin(), body.end());
  put32(block, length);
  // Once ok_ is false, the short-circuit skips fwrite, so nothing is written after a failure.
  ok_ = ok_ && std::fwrite(block.data(), 1, block.size(), file_) == block.size();
}

}  // namespace pv::capture
