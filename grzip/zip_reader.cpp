/*
 * Reads a zip archive held in memory and splits entry names into folder steps for unpacking.
 * readZipArchive finds the end record, then walks the central directory. For each record,
 * readEntry checks that it is supported, adds its declared size to a running total, finds its data
 * through the local header and unpacks it. Reading stops at the first failing record. Every offset
 * is checked through Bytes::has before it is read.
 */
#include "grzip/zip_reader.h"

#include <zlib.h>

#include "platform/byte_order.h"
#include "platform/device_names.h"
#include "platform/options.h"
#include "platform/text_case.h"

namespace grzip {
namespace {

constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
// Fixed byte lengths of the end record, a central header and a local header; each is followed by
// its variable-length fields.
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kCentralHeaderBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kFlagMaskedHeaders = 0x2000;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
// The high byte of the version-made-by field names the host system; for Unix tools, the upper 16
// bits of the external attributes hold the file mode.
constexpr std::uint8_t kMadeByUnix = 3;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixLink = 0120000;
// Deflate cannot expand data by more than about 1032 to 1.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// A bounds-checked view of the archive bytes.
class Bytes {
 public:
  // A view over memory it does not own; the caller's buffer must outlive it.
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t size() const { return size_; }
  // Compares with subtraction so at + count cannot overflow. With size 100, at 90 and count 20, 20
  // > 10 gives false.
  bool has(std::size_t at, std::size_t count) const { return at <= size_ && count <= size_ - at; }
  // No bounds check here: every caller proves the range with has() or a size test first.
  std::uint16_t u16(std::size_t at) const { return pv::readLe16(data_ + at); }
  std::uint32_t u32(std::size_t at) const { return pv::readLe32(data_ + at); }
  const std::uint8_t* at(std::size_t offset) const { return data_ + offset; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// The central header fields that the later checks need, plus the entry name copied out of the
// archive.
struct CentralRecord {
  std::uint8_t madeBy = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t packedSize = 0;
  std::uint32_t unpackedSize = 0;
  std::uint32_t externalAttributes = 0;
  std::uint32_t localOffset = 0;
  std::string name;
};

struct Directory {
  std::size_t offset = 0;
  std::size_t size = 0;
  std::size_t count = 0;
};

// The end record is searched from the back, past a comment of at most 64 KiB.
bool findDirectory(const Bytes& bytes, Directory& directory) {
  if (bytes.size() < kEndRecordBytes)
    return false;
  std::size_t last = bytes.size() - kEndRecordBytes;
  // A comment can be at most 0xFFFF bytes, so the record starts no earlier than that before the
  // last place it fits. With a size of 100, last is 78 and first is 0.
  std::size_t first = last > 0xFFFF ? last - 0xFFFF : 0;
  // Scans from last down to first, inclusive. The post-decrement makes the first value tested
  // equal last.
  for (std::size_t at = last + 1; at-- > first;) {
    if (bytes.u32(at) != kEndOfCentralDirectory)
      continue;
    if (at + kEndRecordBytes + bytes.u16(at + 20) != bytes.size())
      continue;  // the comment length must reach the end exactly
    if (bytes.u16(at + 4) != 0 || bytes.u16(at + 6) != 0)
      return false;  // multi-disk archive
    // The entry count on this disk must equal the total count, since only single-disk archives are
    // read.
    if (bytes.u16(at + 8) != bytes.u16(at + 10))
      return false;
    directory.count = bytes.u16(at + 10);
    directory.size = bytes.u32(at + 12);
    directory.offset = bytes.u32(at + 16);
    // The directory must lie inside the bytes and end no later than the end record that describes
    // it.
    return bytes.has(directory.offset, directory.size) && directory.offset + directory.size <= at;
  }
  return false;
}

// Advances `at` past the whole record only on success. `end` is the end of the directory, not of
// the archive.
bool readCentralRecord(const Bytes& bytes, std::size_t& at, std::size_t end,
                       CentralRecord& record) {
  // The `at > end` test keeps `end - at` from wrapping around.
  if (at > end || end - at < kCentralHeaderBytes || bytes.u32(at) != kCentralHeader)
    return false;
  record.madeBy = static_cast<std::uint8_t>(bytes.u16(at + 4) >> 8);
  record.flags = bytes.u16(at + 8);
  record.method = bytes.u16(at + 10);
  record.crc = bytes.u32(at + 16);
  record.packedSize = bytes.u32(at + 20);
  record.unpackedSize = bytes.u32(at + 24);
  std::size_t nameLength = bytes.u16(at + 28);
  std::size_t extraLength = bytes.u16(at + 30);
  std::size_t commentLength = bytes.u16(at + 32);
  if (bytes.u16(at + 34) != 0)
    return false;  // starts on another disk
  record.externalAttributes = bytes.u32(at + 38);
  record.localOffset = bytes.u32(at + 42);
  std::size_t total = kCentralHeaderBytes + nameLength + extraLength + commentLength;
  // The name, extra field and comment must all fit before the directory ends.
  if (end - at < total)
    return false;
  record.name.assign(reinterpret_cast<const char*>(bytes.at(at + kCentralHeaderBytes)), nameLength);
  at += total;
  return true;
}

bool supported(const CentralRecord& record) {
  if (record.flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedHeaders))
    return false;
  if (record.method != kMethodStored && record.method != kMethodDeflated)
    return false;
  // 0xFFFFFFFF sizes or offsets announce zip64 records, which are not read.
  constexpr std::uint32_t kZip64 = 0xFFFFFFFF;
  return record.packedSize != kZip64 && record.unpackedSize != kZip64 &&
         record.localOffset != kZip64;
}

// Where the entry's data start, after its local header; the local header must
// agree with the central one on the name and on encryption.
bool locateData(const Bytes& bytes, const CentralRecord& record, std::size_t& dataStart) {
  // The central record's offset is untrusted, so the local header is bounds-checked before any
  // field is read.
  std::size_t at = record.localOffset;
  if (!bytes.has(at, kLocalHeaderBytes) || bytes.u32(at) != kLocalHeader)
    return false;
  if (bytes.u16(at + 6) & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedHeaders))
    return false;
  std::size_t nameLength = bytes.u16(at + 26);
  std::size_t extraLength = bytes.u16(at + 28);
  if (!bytes.has(at + kLocalHeaderBytes, nameLength + extraLength))
    return false;
  std::string localName(reinterpret_cast<const char*>(bytes.at(at + kLocalHeaderBytes)),
                        nameLength);
  if (localName != record.name)
    return false;
  // The data follow the local name and extra field. The local extra length may differ from the
  // central one.
  dataStart = at + kLocalHeaderBytes + nameLength + extraLength;
  return bytes.has(dataStart, record.packedSize);
}

// Negative window bits select raw deflate with no zlib header. `out` is presized to the declared
// size, and a single Z_FINISH call must end the stream exactly filling it: data that run short or
// long both fail.
bool inflateRaw(const std::uint8_t* packed, std::size_t packedSize, std::string& out) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
    return false;
  stream.next_in = const_cast<Bytef*>(packed);
  stream.avail_in = static_cast<uInt>(packedSize);
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = inflate(&stream, Z_FINISH);
  bool whole = result == Z_STREAM_END && stream.avail_out == 0;
  inflateEnd(&stream);
  return whole;
}

bool unpackData(const Bytes& bytes, const CentralRecord& record, std::size_t dataStart,
                std::string& out) {
  const std::uint8_t* packed = bytes.at(dataStart);
  if (record.method == kMethodStored) {
    if (record.packedSize != record.unpackedSize)
      return false;
    out.assign(reinterpret_cast<const char*>(packed), record.packedSize);
  } else {
    // Refuses declared sizes beyond what deflate can produce before allocating anything. With 10
    // packed bytes, the limit is 11 × 1032 = 11352.
    if (record.unpackedSize > (std::uint64_t(record.packedSize) + 1) * kMaxDeflateRatio)
      return false;
    out.assign(record.unpackedSize, '\0');
    // A zero-size entry skips inflation; its packed size is bounded below instead.
    if (record.unpackedSize > 0 && !inflateRaw(packed, record.packedSize, out))
      return false;
    if (record.unpackedSize == 0 && record.packedSize > 2)
      return false;  // an empty deflate stream is at most two bytes
  }
  // The CRC is taken over the unpacked bytes for both methods; empty data give a CRC of 0.
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
  return crc == record.crc;
}

bool isLinkRecord(const CentralRecord& record) {
  return record.madeBy == kMadeByUnix &&
         ((record.externalAttributes >> 16) & kUnixTypeMask) == kUnixLink;
}

// `unpackedTotal` carries the declared sizes of all earlier entries. The limit is checked before
// this entry's data are located or inflated.
bool readEntry(const Bytes& bytes, const CentralRecord& record, std::uint64_t& unpackedTotal,
               ZipEntry& entry) {
  if (!supported(record))
    return false;
  entry.name = record.name;
  entry.isLink = isLinkRecord(record);
  // A name ending in either separator counts as a folder, which must declare no data.
  entry.isFolder =
      !record.name.empty() && (record.name.back() == '/' || record.name.back() == '\\');
  if (entry.isFolder && record.unpackedSize != 0)
    return false;
  unpackedTotal += record.unpackedSize;
  if (unpackedTotal > pv::options::kMaxUnpackedDeviceBytes)
    return false;
  std::size_t dataStart = 0;
  return locateData(bytes, record, dataStart) && unpackData(bytes, record, dataStart, entry.data);
}

bool isUnsafeCharacter(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == ':';
}

// Also refuses steps ending in a dot or a space, which Windows would trim.
bool isSafeStep(const std::string& step) {
  if (step.empty() || step == "." || step == ".." || pv::platform::isReservedDeviceName(step))
    return false;
  char last = step.back();
  return last != '.' && last != ' ';
}

}  // namespace

bool readZipArchive(const std::uint8_t* data, std::size_t size, std::vector<ZipEntry>& entries) {
  entries.clear();
  Bytes bytes(data, size);
  Directory directory;
  // The entry count is limited before any record is read.
  if (!findDirectory(bytes, directory) || directory.count > pv::options::kMaxDeviceFileEntries)
    return false;
  std::size_t at = directory.offset;
  std::size_t end = directory.offset + directory.size;
  std::uint64_t unpackedTotal = 0;
  // Reads exactly the count the end record declares.
  for (std::size_t i = 0; i < directory.count; ++i) {
    CentralRecord record;
    ZipEntry entry;
    if (!readCentralRecord(bytes, at, end, record) ||
        !readEntry(bytes, record, unpackedTotal, entry))
      return false;
    entries.push_back(std::move(entry));
  }
  // The records must fill the directory exactly; leftover bytes refuse the archive.
  return at == end;
}

// Example: "dir/file.csv" gives {"dir", "file.csv"}, and "dir/" gives {"dir"}. "a//b" fails
// because of its empty step, and "../x" fails because of "..".
bool safeEntrySteps(const std::string& name, std::vector<std::string>& steps) {
  steps.clear();
  if (name.empty() || name.front() == '/' || name.front() == '\\')
    return false;
  std::string step;
  for (unsigned char c : name) {
    if (isUnsafeCharacter(c))
      return false;
    // Each separator closes the current step, which must pass isSafeStep before it is kept.
    if (c == '/' || c == '\\') {
      if (!isSafeStep(step))
        return false;
      steps.push_back(step);
      step.clear();
    } else {
      step += static_cast<char>(c);
    }
  }
  // After a trailing separator the step is empty, so folder entries pass without a last step.
  if (!step.empty()) {
    if (!isSafeStep(step))
      return false;
    steps.push_back(step);
  }
  return !steps.empty();
}

bool maskMatches(const std::string& mask, const std::string& name) {
  // These masks match every name, including names without a dot, without calling the wildcard
  // matcher.
  if (mask == "*.*" || mask == "*")
    return true;
  return pv::wildcardMatches(mask, name);
}

}  // namespace grzip
