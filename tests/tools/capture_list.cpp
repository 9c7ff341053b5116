// Lists what a capture reader reads from a file, one line per packet, for
// tests that hold the two readers against each other and against their own
// reading of the file: built once with each reader.
//
//   capture_list FILE
//   packet link=1 time=1700000000.000001000 captured=60 original=60 data=0011...
//   udp 127.0.0.2:5000 > 127.0.0.1:4097 length=536        (or: skip not UDP)
//   end                                                    (or: damaged: WHY)
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/ipv4_text.h"
#include "tools/capture/capture_reader.h"
#include "tools/capture/captured_udp.h"

int main(int argc, char** argv) {
  using namespace pv::capture;
  if (argc != 2) {
    std::fputs("usage: capture_list FILE\n", stderr);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (!file) {
    std::perror(argv[1]);
    return 2;
  }
  std::string error;
  auto reader = openCaptureReader(file, error);
  if (!reader) {
    std::printf("refused: %s\n", error.c_str());
    return 0;
  }
  Packet packet;
  ReadResult result;
  while ((result = reader->next(packet)) == ReadResult::packet) {
    std::printf("packet link=%" PRIu32 " time=%" PRId64 ".%09" PRIu32 " captured=%" PRIu32
                " original=%" PRIu32 " data=",
                packet.linkType, packet.seconds, packet.nanoseconds, packet.capturedLength,
                packet.originalLength);
    for (std::uint32_t i = 0; i < packet.capturedLength; ++i)
      std::printf("%02x", packet.data[i]);
    UdpDatagram udp;
    PacketKind kind = readUdp(packet, udp);
    if (kind == PacketKind::udp) {
      std::printf("\nudp %s:%u > %s:%u length=%" PRIu32 "\n",
                  pv::platform::ipv4Text(udp.source).c_str(), udp.sourcePort,
                  pv::platform::ipv4Text(udp.destination).c_str(), udp.destinationPort, udp.length);
    } else {
      std::printf("\nskip %s\n", packetKindText(kind));
    }
  }
  if (result == ReadResult::end)
    std::puts("end");
  else
    std::printf("damaged: %s\n", reader->error().c_str());
  return 0;
}
