// The reader through libpcap, where the system packages it (Linux): it reads
// pcap and pcapng alike, time stamps scaled to nanoseconds.
#include <pcap/pcap.h>

#include "tools/capture/capture_reader.h"

namespace pv::capture {
namespace {

// libpcap names link types by its DLT_ numbers, which are the files' own but
// for a few that differ between systems; those are put back.
std::uint32_t fileLinkType(int dlt) {
  switch (dlt) {
    case DLT_RAW:
      return kLinkRaw;
    case DLT_ATM_RFC1483:
      return 100;
    case DLT_SLIP_BSDOS:
      return 102;
    case DLT_PPP_BSDOS:
      return 103;
    default:
      return static_cast<std::uint32_t>(dlt);
  }
}

class LibpcapReader : public CaptureReader {
 public:
  explicit LibpcapReader(pcap_t* pcap) : pcap_(pcap) {}
  ~LibpcapReader() override { pcap_close(pcap_); }  // closes the file too
  LibpcapReader(const LibpcapReader&) = delete;
  LibpcapReader& operator=(const LibpcapReader&) = delete;

  ReadResult next(Packet& packet) override {
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int result = pcap_next_ex(pcap_, &header, &data);
    if (result == PCAP_ERROR_BREAK)
      return ReadResult::end;
    if (result != 1) {
      error_ = pcap_geterr(pcap_);
      return ReadResult::damaged;
    }
    packet.linkType = fileLinkType(pcap_datalink(pcap_));
    packet.seconds = header->ts.tv_sec;
    packet.nanoseconds = static_cast<std::uint32_t>(header->ts.tv_usec);  // nanoseconds, as asked
    packet.capturedLength = header->caplen;
    packet.originalLength = header->len;
    packet.data = data;
    return ReadResult::packet;
  }

  const std::string& error() const override { return error_; }

 private:
  pcap_t* pcap_;
  std::string error_;
};

}  // namespace

std::unique_ptr<CaptureReader> openCaptureReader(std::FILE* file, std::string& error) {
  char reason[PCAP_ERRBUF_SIZE] = "";
  pcap_t* pcap = pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_NANO, reason);
  if (!pcap) {
    std::fclose(file);  // libpcap leaves the file to its caller when it fails
    error = reason;
    return nullptr;
  }
  return std::make_unique<LibpcapReader>(pcap);
}

std::string captureReaderName() {
  return pcap_lib_version();
}

}  // namespace pv::capture
