// Feeds arbitrary datagrams to the receiver's handler, escape decoding
// included, from a bound console and from strangers, with and without a
// detection running. The handler must never read or write outside its
// buffers, and the channel counts must stay within a port buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "driver_core/driver_core.h"
#include "driver_core/library_state.h"

namespace pv {
bool driverUsable() {
  return true;
}
}  // namespace pv

namespace {

constexpr std::uint32_t kBound = 0x0200007F;  // 127.0.0.2

// Bound in the table alone: no socket is opened, the datagrams come from here.
void bindOneConsole() {
  pv::ConsoleTable& table = pv::driverCore().table;
  table.publish(table.bind(kBound));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool ready = (bindOneConsole(), true);
  (void)ready;
  if (size < 2)
    return 0;
  // Byte 0: the port and whether a detection runs; byte 1: who sends.
  int port = data[0] % pv::kPortCount;
  if (data[0] & 0x80)
    pv::driverCore().table.startDetection();
  std::uint32_t sender = (data[1] & 1) ? kBound : 0x0300007Fu + (std::uint32_t(data[1]) << 24);
  data += 2;
  size -= 2;
  if (size > pv::kReceiveBufferBytes)
    size = pv::kReceiveBufferBytes;

  // A copy of exactly the received bytes, so the sanitizer sees any overread.
  auto* datagram = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
  for (std::size_t i = 0; i < size; ++i)
    datagram[i] = data[i];
  pv::driverCore().sockets.handleDatagram(port, datagram, static_cast<int>(size), sender);
  std::free(datagram);

  int channels = pv::driverCore().table.portChannelCount(0, port);
  if (channels < 0 || channels > pv::LevelBuffer::kLevels)
    std::abort();
  if (pv::driverCore().table.detectedCount() > pv::kMaxDetected)
    std::abort();
  return 0;
}
