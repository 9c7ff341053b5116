// Feeds arbitrary bytes to the built-in capture reader (the one the Windows
// builds replay with) as a file, and every packet it hands out to the UDP
// reading of the replay. Neither may read outside what the file holds, and a
// packet's bytes must all be there.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tools/capture/capture_reader.h"
#include "tools/capture/captured_udp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size ? size : 1, "rb");
  if (!file)
    return 0;
  if (size == 0) {
    std::fclose(file);
    file = std::tmpfile();
    if (!file)
      return 0;
  }
  std::string error;
  auto reader = pv::capture::openCaptureReader(file, error);
  if (!reader)
    return 0;
  pv::capture::Packet packet;
  unsigned sum = 0;
  for (int i = 0; i < 100000 && reader->next(packet) == pv::capture::ReadResult::packet; ++i) {
    for (std::uint32_t b = 0; b < packet.capturedLength; ++b)
      sum += packet.data[b];  // every byte the reader says it holds
    pv::capture::UdpDatagram udp;
    if (pv::capture::readUdp(packet, udp) == pv::capture::PacketKind::udp) {
      for (std::uint32_t b = 0; b < udp.length; ++b)
        sum += udp.payload[b];
    }
  }
  return sum == 0xFFFFFFFFu ? 1 : 0;
}
