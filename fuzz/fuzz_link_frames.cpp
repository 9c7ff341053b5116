// Reads arbitrary bytes as a stream of console-link frames, as console-sim
// does: every frame either decodes within the bytes given, asks for more, or
// is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ndk/ndk_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  while (at < size) {
    ndk::Frame frame;
    std::size_t consumed = 0;
    ndk::DecodeResult result = ndk::decodeFrame(data + at, size - at, frame, consumed);
    if (result != ndk::DecodeResult::kComplete)
      break;
    if (consumed == 0 || consumed > size - at)
      std::abort();
    for (const auto& value : frame.values) {
      if (value.bytes.size() > consumed)
        std::abort();
    }
    at += consumed;
  }
  return 0;
}
