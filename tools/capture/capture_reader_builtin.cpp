// The reader of its own, for builds without a packaged libpcap (Windows):
// pcap (the classic file of tcpdump: a file header, then a record per
// packet) and pcapng (blocks: section headers, interface descriptions,
// packets), as their published descriptions lay them out. Every length is
// checked against what the file holds before it is used, so a damaged or
// cut-off file ends in one worded error, never a read past a buffer.
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "tools/capture/capture_reader.h"

namespace pv::capture {
namespace {

// Larger than any real link's frame; a length beyond it is damage, and it
// bounds what one packet or block can make the reader allocate.
constexpr std::uint32_t kMaxPacketBytes = 262144;
constexpr std::uint32_t kMaxBlockBytes = 16u << 20;
// A file's snapshot length: what it kept of each packet at most; 0 (or
// more than any packet) means all of it.
std::uint32_t effectiveSnapLength(std::uint32_t snapLength) {
  return snapLength == 0 || snapLength > kMaxPacketBytes ? kMaxPacketBytes : snapLength;
}
// The link type of a pcap file header without its check-sequence bits.
constexpr std::uint32_t kLinkTypeBits = 0x03FFFFFF;

// Some writers put a system's own number for a link type into the file
// instead of the registered one; like libpcap, take the numbers of raw IP
// (12) and its three neighbours for the registered ones.
std::uint32_t registeredLinkType(std::uint32_t value) {
  switch (value) {
    case 11:
      return 100;
    case 12:
      return kLinkRaw;
    case 15:
      return 102;
    case 16:
      return 103;
    default:
      return value;
  }
}

// pcap's magic numbers: microseconds, nanoseconds, and the modified format
// with eight more bytes per record.
constexpr std::uint32_t kPcapMicro = 0xA1B2C3D4;
constexpr std::uint32_t kPcapNano = 0xA1B23C4D;
constexpr std::uint32_t kPcapModified = 0xA1B2CD34;
// pcapng: the section header's block type and byte-order magic.
constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint32_t kInterfaceBlock = 1;
constexpr std::uint32_t kObsoletePacketBlock = 2;
constexpr std::uint32_t kSimplePacketBlock = 3;
constexpr std::uint32_t kEnhancedPacketBlock = 6;
constexpr std::uint16_t kOptionEnd = 0;
constexpr std::uint16_t kOptionTimeResolution = 9;
constexpr std::uint16_t kOptionTimeOffset = 14;

std::uint32_t swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Multi-byte fields in the order the file (or pcapng section) was written.
struct ByteOrder {
  bool big = false;
  std::uint16_t u16(const std::uint8_t* at) const {
    return static_cast<std::uint16_t>(big ? (at[0] << 8) | at[1] : at[0] | (at[1] << 8));
  }
  std::uint32_t u32(const std::uint8_t* at) const {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<std::uint32_t>(at[big ? i : 3 - i]) << (8 * (3 - i));
    return v;
  }
  std::uint64_t u64(const std::uint8_t* at) const {
    std::uint64_t high = u32(at + (big ? 0 : 4));
    return (high << 32) | u32(at + (big ? 4 : 0));
  }
};

std::uint32_t hostLe32(const std::uint8_t* at) {
  return ByteOrder{}.u32(at);
}

// The file with the offset of what it reads next, for messages.
class Input {
 public:
  // `offset`: what was read of the file before.
  Input(std::FILE* file, long long offset) : file_(file), offset_(offset) {}
  ~Input() { std::fclose(file_); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // How many of `count` bytes arrived; fewer only at the end of the file.
  std::size_t read(std::uint8_t* into, std::size_t count) {
    std::size_t got = count ? std::fread(into, 1, count, file_) : 0;
    offset_ += static_cast<long long>(got);
    return got;
  }
  bool failed() const { return std::ferror(file_) != 0; }
  long long offset() const { return offset_; }

 private:
  std::FILE* file_;
  long long offset_;
};

// Seconds and nanoseconds of `units` counted at `perSecond` (10^n or 2^n).
struct TimeScale {
  std::uint64_t perSecond = 1000000;
  int powerOfTwo = -1;  // n when perSecond is 2^n

  void split(std::uint64_t units, std::int64_t& seconds, std::uint32_t& nanoseconds) const {
    seconds = static_cast<std::int64_t>(units / perSecond);
    std::uint64_t fraction = units % perSecond;
    if (powerOfTwo >= 32) {
      // fraction * 10^9 needs up to 93 bits: multiplied in two halves, and
      // the low half's product shifted first, which floors the same.
      std::uint64_t high = fraction >> 32, low = fraction & 0xFFFFFFFFu;
      std::uint64_t scaled = high * 1000000000u + ((low * 1000000000u) >> 32);
      nanoseconds = static_cast<std::uint32_t>(scaled >> (powerOfTwo - 32));
    } else if (powerOfTwo >= 0) {
      nanoseconds = static_cast<std::uint32_t>((fraction * 1000000000u) >> powerOfTwo);
    } else if (perSecond <= 1000000000u) {
      nanoseconds = static_cast<std::uint32_t>(fraction * (1000000000u / perSecond));
    } else {
      nanoseconds = static_cast<std::uint32_t>(fraction / (perSecond / 1000000000u));
    }
  }
};

class Reader : public CaptureReader {
 public:
  // The file with its magic number read.
  explicit Reader(std::FILE* file) : input_(file, 4) {}
  const std::string& error() const override { return error_; }

 protected:
  // Reads exactly `count` bytes into `into`, or words why not: the file
  // ends (`what` was cut off), or it cannot be read.
  bool readAll(std::uint8_t* into, std::size_t count, const char* what) {
    long long at = input_.offset();
    std::size_t got = input_.read(into, count);
    if (got == count)
      return true;
    cutOff(what, at, got, count);
    return false;
  }
  ReadResult cutOff(const char* what, long long at, std::size_t got, std::size_t count) {
    if (input_.failed()) {
      error_ = "the file cannot be read at byte " + std::to_string(input_.offset());
    } else {
      error_ = std::string("cut off: the file ends inside ") + what + " at byte " +
               std::to_string(at) + " (" + std::to_string(got) + " of " + std::to_string(count) +
               " bytes)";
    }
    return ReadResult::damaged;
  }
  ReadResult damaged(const std::string& what, long long at) {
    error_ = "damaged: " + what + " at byte " + std::to_string(at);
    return ReadResult::damaged;
  }

  Input input_;
  std::string error_;
  std::vector<std::uint8_t> buffer_;
};

class PcapReader : public Reader {
 public:
  PcapReader(std::FILE* file, ByteOrder order, bool nano, bool modified)
      : Reader(file), order_(order), nano_(nano), recordBytes_(modified ? 24 : 16) {}

  // The rest of the 24-byte file header, after the magic.
  bool start(const std::uint8_t* magic, std::string& error) {
    std::array<std::uint8_t, 24> header{};
    std::memcpy(header.data(), magic, 4);
    if (!readAll(header.data() + 4, 20, "its file header")) {
      error = error_;
      return false;
    }
    std::uint16_t major = order_.u16(header.data() + 4);
    std::uint16_t minor = order_.u16(header.data() + 6);
    if (major != 2 || minor > 4) {
      error = "a pcap file of version " + std::to_string(major) + "." + std::to_string(minor) +
              ", which this reader does not know (2.0 to 2.4)";
      return false;
    }
    minor_ = minor;
    snapLength_ = effectiveSnapLength(order_.u32(header.data() + 16));
    // The top six bits say whether frames carry their check sequence.
    linkType_ = registeredLinkType(order_.u32(header.data() + 20) & kLinkTypeBits);
    return true;
  }

  ReadResult next(Packet& packet) override {
    std::array<std::uint8_t, 24> record{};
    long long at = input_.offset();
    std::size_t got = input_.read(record.data(), recordBytes_);
    if (got == 0 && !input_.failed())
      return ReadResult::end;
    if (got != recordBytes_)
      return cutOff("a packet record", at, got, recordBytes_);
    std::uint32_t captured = order_.u32(record.data() + 8);
    std::uint32_t original = order_.u32(record.data() + 12);
    // Before version 2.3 the two lengths stood the other way round; files
    // of 2.3 were written both ways, and the captured one is the smaller.
    if (minor_ < 3 || (minor_ == 3 && captured > original))
      std::swap(captured, original);
    if (captured > kMaxPacketBytes)
      return damaged("a packet record of " + std::to_string(captured) + " bytes", at);
    buffer_.resize(captured);
    if (!readAll(buffer_.data(), captured, "a packet"))
      return ReadResult::damaged;
    std::uint32_t fraction = order_.u32(record.data() + 4);
    packet.linkType = linkType_;
    packet.seconds = order_.u32(record.data());
    packet.nanoseconds = nano_ ? fraction : fraction * 1000u;
    packet.capturedLength = captured < snapLength_ ? captured : snapLength_;
    packet.originalLength = original;
    packet.data = buffer_.data();
    return ReadResult::packet;
  }

 private:
  ByteOrder order_;
  bool nano_;
  std::size_t recordBytes_;
  std::uint16_t minor_ = 4;
  std::uint32_t snapLength_ = kMaxPacketBytes;
  std::uint32_t linkType_ = 0;
};

class PcapngReader : public Reader {
 public:
  explicit PcapngReader(std::FILE* file) : Reader(file) {}

  // The first section header, whose type was read already.
  bool start(std::string& error) {
    if (readSectionHeader(input_.offset() - 4) != ReadResult::packet) {
      error = error_;
      return false;
    }
    return true;
  }

  ReadResult next(Packet& packet) override {
    for (;;) {
      long long at = input_.offset();
      std::array<std::uint8_t, 8> head{};
      std::size_t got = input_.read(head.data(), 8);
      if (got == 0 && !input_.failed()) {
        if (!anyInterface_)
          return damaged("the file ends without describing an interface", at);
        return ReadResult::end;
      }
      if (got < 8)
        return cutOff("a block header", at, got, 8);
      std::uint32_t type = order_.u32(head.data());
      if (type == kSectionHeader) {
        // A new section: its byte order follows the length field.
        ReadResult result = readSectionHeader(at, head.data() + 4);
        if (result != ReadResult::packet)
          return result;
        continue;
      }
      std::uint32_t length = order_.u32(head.data() + 4);
      if (!readBody(length, at))
        return ReadResult::damaged;
      ReadResult result = handleBlock(type, packet, at);
      if (result != ReadResult::end)
        return result;  // a packet, or damage
    }
  }

 private:
  struct Interface {
    std::uint32_t linkType = 0;
    std::uint32_t snapLength = 0;
    TimeScale scale;
    std::int64_t offsetSeconds = 0;
  };

  // Reads a section header from its length field on (the type is read, and
  // with `length` the four bytes after it): the byte order, the version.
  // ReadResult::packet means it was read.
  ReadResult readSectionHeader(long long at, const std::uint8_t* length = nullptr) {
    std::array<std::uint8_t, 8> head{};
    if (length) {
      std::memcpy(head.data(), length, 4);
      if (!readAll(head.data() + 4, 4, "a section header"))
        return ReadResult::damaged;
    } else if (!readAll(head.data(), 8, "the section header")) {
      return ReadResult::damaged;
    }
    std::uint32_t magic = hostLe32(head.data() + 4);
    if (magic != kByteOrderMagic && magic != swap32(kByteOrderMagic))
      return damaged("a section header without its byte-order magic", at);
    order_.big = magic != kByteOrderMagic;
    std::uint32_t blockLength = order_.u32(head.data());
    if (blockLength < 28)
      return damaged("a section header of " + std::to_string(blockLength) + " bytes", at);
    // The magic is part of the body read below: put it in front. As libpcap
    // does, the first section header's closing length and a later
    // section's minor version are not held against the file.
    bool first = length == nullptr;
    if (!readBody(blockLength, at, head.data() + 4, !first))
      return ReadResult::damaged;
    std::uint16_t major = order_.u16(buffer_.data() + 4);
    std::uint16_t minor = order_.u16(buffer_.data() + 6);
    // 1.2 is what early writers put in files of today's 1.0.
    if (major != 1 || (first && minor != 0 && minor != 2))
      return damaged("a section of pcapng version " + std::to_string(major) + "." +
                         std::to_string(minor) + ", which this reader does not know (1.0)",
                     at);
    interfaces_.clear();
    return ReadResult::packet;
  }

  // The block's body (after type and length) into buffer_, and its closing
  // length, which must repeat the first (`closingChecked`). `first4`: body
  // bytes read already.
  bool readBody(std::uint32_t length, long long at, const std::uint8_t* first4 = nullptr,
                bool closingChecked = true) {
    if (length < 12 || length % 4 != 0 || length > kMaxBlockBytes) {
      damaged("a block of " + std::to_string(length) + " bytes", at);
      return false;
    }
    std::size_t body = length - 12;
    buffer_.resize(body + 4);
    std::size_t done = 0;
    if (first4) {
      std::memcpy(buffer_.data(), first4, 4);
      done = 4;
    }
    if (!readAll(buffer_.data() + done, body + 4 - done, "a block"))
      return false;
    if (closingChecked && order_.u32(buffer_.data() + body) != length) {
      damaged("a block whose closing length disagrees with its first", at);
      return false;
    }
    buffer_.resize(body);
    return true;
  }

  ReadResult handleBlock(std::uint32_t type, Packet& packet, long long at) {
    switch (type) {
      case kInterfaceBlock:
        return addInterface(at);
      case kEnhancedPacketBlock:
        return enhancedPacket(packet, at);
      case kSimplePacketBlock:
        return simplePacket(packet, at);
      case kObsoletePacketBlock:
        return obsoletePacket(packet, at);
      default:
        return ReadResult::end;  // names, statistics, comments: nothing to replay
    }
  }

  ReadResult addInterface(long long at) {
    if (buffer_.size() < 8)
      return damaged("an interface block too short for its fields", at);
    Interface face;
    face.linkType = registeredLinkType(order_.u16(buffer_.data()));
    face.snapLength = effectiveSnapLength(order_.u32(buffer_.data() + 4));
    std::size_t i = 8;
    bool resolutionSeen = false, offsetSeen = false;
    while (i + 4 <= buffer_.size()) {
      std::uint16_t code = order_.u16(buffer_.data() + i);
      std::uint16_t size = order_.u16(buffer_.data() + i + 2);
      i += 4;
      if (size > buffer_.size() - i)
        return damaged("an interface option running past its block", at);
      if (code == kOptionEnd) {
        if (size != 0)
          return damaged("an interface's end of options with " + std::to_string(size) + " bytes",
                         at);
        break;
      }
      const std::uint8_t* value = buffer_.data() + i;
      // The two options that change the time stamps are refused when they
      // have the wrong size: a reader that skipped one would misdate packets.
      // Each at most once: which of two would hold is anybody's guess.
      if ((code == kOptionTimeResolution && size != 1) || (code == kOptionTimeOffset && size != 8))
        return damaged("an interface time option of " + std::to_string(size) + " bytes", at);
      bool& seen = code == kOptionTimeResolution ? resolutionSeen : offsetSeen;
      if (code == kOptionTimeResolution || code == kOptionTimeOffset) {
        if (seen)
          return damaged("an interface time option given twice", at);
        seen = true;
      }
      if (code == kOptionTimeResolution && !setResolution(face.scale, value[0]))
        return damaged("an interface time resolution of 10^-" + std::to_string(value[0] & 0x7F) +
                           ((value[0] & 0x80) ? " (as a power of 2)" : ""),
                       at);
      if (code == kOptionTimeOffset)
        face.offsetSeconds = static_cast<std::int64_t>(order_.u64(value));
      i += (size + 3u) & ~3u;
    }
    interfaces_.push_back(face);
    anyInterface_ = true;
    return ReadResult::end;
  }

  static bool setResolution(TimeScale& scale, std::uint8_t value) {
    int exponent = value & 0x7F;
    if (value & 0x80) {
      if (exponent > 63)
        return false;
      scale.powerOfTwo = exponent;
      scale.perSecond = std::uint64_t{1} << exponent;
      return true;
    }
    if (exponent > 19)  // 10^20 is beyond 64 bits
      return false;
    scale.powerOfTwo = -1;
    scale.perSecond = 1;
    for (int k = 0; k < exponent; ++k)
      scale.perSecond *= 10;
    return true;
  }

  const Interface* interfaceAt(std::uint32_t index, long long at) {
    if (index < interfaces_.size())
      return &interfaces_[index];
    damaged("a packet of interface " + std::to_string(index) + ", which no block described", at);
    return nullptr;
  }

  ReadResult timedPacket(Packet& packet, const Interface& face, std::uint64_t units,
                         std::uint32_t captured, std::uint32_t original, std::size_t dataAt,
                         long long at) {
    if (captured > buffer_.size() - dataAt)
      return damaged("a packet of " + std::to_string(captured) + " bytes in a smaller block", at);
    if (captured > face.snapLength)
      captured = face.snapLength;
    face.scale.split(units, packet.seconds, packet.nanoseconds);
    // The offset is added as libpcap adds it, modulo 2^64: a damaged offset
    // gives a strange time, never an overflow.
    packet.seconds = static_cast<std::int64_t>(static_cast<std::uint64_t>(packet.seconds) +
                                               static_cast<std::uint64_t>(face.offsetSeconds));
    packet.linkType = face.linkType;
    packet.capturedLength = captured;
    packet.originalLength = original;
    packet.data = buffer_.data() + dataAt;
    return ReadResult::packet;
  }

  std::uint64_t units(const std::uint8_t* high) const {
    return (std::uint64_t{order_.u32(high)} << 32) | order_.u32(high + 4);
  }

  ReadResult enhancedPacket(Packet& packet, long long at) {
    if (buffer_.size() < 20)
      return damaged("a packet block too short for its fields", at);
    const std::uint8_t* body = buffer_.data();
    const Interface* face = interfaceAt(order_.u32(body), at);
    if (!face)
      return ReadResult::damaged;
    return timedPacket(packet, *face, units(body + 4), order_.u32(body + 12), order_.u32(body + 16),
                       20, at);
  }

  ReadResult obsoletePacket(Packet& packet, long long at) {
    if (buffer_.size() < 20)
      return damaged("a packet block too short for its fields", at);
    const std::uint8_t* body = buffer_.data();
    const Interface* face = interfaceAt(order_.u16(body), at);
    if (!face)
      return ReadResult::damaged;
    return timedPacket(packet, *face, units(body + 4), order_.u32(body + 12), order_.u32(body + 16),
                       20, at);
  }

  // No time stamp and no captured length: the packet is as long as it was
  // on the wire, or as the first interface's snapshot length.
  ReadResult simplePacket(Packet& packet, long long at) {
    if (buffer_.size() < 4)
      return damaged("a simple packet block too short for its length", at);
    const Interface* face = interfaceAt(0, at);
    if (!face)
      return ReadResult::damaged;
    std::uint32_t original = order_.u32(buffer_.data());
    std::uint32_t captured = original < face->snapLength ? original : face->snapLength;
    if (captured > buffer_.size() - 4)
      return damaged("a simple packet block too short for its packet", at);
    packet = Packet{};
    packet.linkType = face->linkType;
    packet.capturedLength = captured;
    packet.originalLength = original;
    packet.data = buffer_.data() + 4;
    return ReadResult::packet;
  }

  ByteOrder order_;
  std::vector<Interface> interfaces_;
  bool anyInterface_ = false;
};

}  // namespace

std::unique_ptr<CaptureReader> openCaptureReader(std::FILE* file, std::string& error) {
  std::array<std::uint8_t, 4> magic{};
  std::size_t got = std::fread(magic.data(), 1, 4, file);
  if (got < 4) {
    std::fclose(file);
    error = got == 0 ? "the file is empty" : "cut off: the file ends inside its header";
    return nullptr;
  }
  std::uint32_t value = hostLe32(magic.data());
  for (std::uint32_t known : {kPcapMicro, kPcapNano, kPcapModified}) {
    if (value != known && value != swap32(known))
      continue;
    // pcap's fields follow the byte order its magic was written in.
    ByteOrder order{value != known};
    auto reader =
        std::make_unique<PcapReader>(file, order, known == kPcapNano, known == kPcapModified);
    return reader->start(magic.data(), error) ? std::move(reader) : nullptr;
  }
  if (value == kSectionHeader) {
    auto reader = std::make_unique<PcapngReader>(file);
    return reader->start(error) ? std::move(reader) : nullptr;
  }
  std::fclose(file);
  error = "not a capture file (neither pcap nor pcapng)";
  return nullptr;
}

std::string captureReaderName() {
  return "built-in reader";
}

}  // namespace pv::capture
