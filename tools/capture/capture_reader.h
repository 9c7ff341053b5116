#pragma once
// Capture files as Wireshark, dumpcap and tcpdump write them, pcap or pcapng,
// read one packet at a time as the file holds it. One small interface with
// two readers behind it, one file each, chosen once in CMake: libpcap where
// the system packages it (capture_reader_libpcap.cpp), and a reader of the
// two formats of its own where it does not (capture_reader_builtin.cpp).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace pv::capture {

// Link types as the files number them (the LINKTYPE_ values).
inline constexpr std::uint32_t kLinkNull = 0;  // BSD loopback, family in the writer's order
inline constexpr std::uint32_t kLinkEthernet = 1;
inline constexpr std::uint32_t kLinkRaw = 101;   // IPv4 or IPv6, no link header
inline constexpr std::uint32_t kLinkLoop = 108;  // BSD loopback, family big-endian
inline constexpr std::uint32_t kLinkLinuxCooked = 113;
inline constexpr std::uint32_t kLinkIpv4 = 228;
inline constexpr std::uint32_t kLinkLinuxCooked2 = 276;

struct Packet {
  std::uint32_t linkType = 0;
  std::int64_t seconds = 0;  // since 1970-01-01 UTC
  std::uint32_t nanoseconds = 0;
  std::uint32_t originalLength = 0;    // as it was on the wire
  std::uint32_t capturedLength = 0;    // as much as the file holds, at `data`
  const std::uint8_t* data = nullptr;  // valid until the next call of next()
};

enum class ReadResult { packet, end, damaged };

class CaptureReader {
 public:
  virtual ~CaptureReader() = default;
  // The next packet; the end of the file; or damage, which error() words.
  virtual ReadResult next(Packet& packet) = 0;
  virtual const std::string& error() const = 0;
};

// Takes over `file` (opened to read bytes) and closes it. Null, with `error`
// saying why, when the file is not a capture file or its header is damaged.
std::unique_ptr<CaptureReader> openCaptureReader(std::FILE* file, std::string& error);

// Which reader this build uses, for messages: "libpcap version 1.10.3 ..."
// or "built-in reader".
std::string captureReaderName();

}  // namespace pv::capture
