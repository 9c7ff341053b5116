#include "tools/console-sim/escape_encoder.h"

namespace pv::consolesim {
namespace {

constexpr std::uint8_t kEscape = 0xFE;
constexpr int kShortRunMax = 254;  // 0xFE k; k = 0xFF would mean a literal 0xFE
constexpr int kLongRunMin = 255;   // 0xFE 0x01 n covers n + 255
constexpr int kLongRunMax = 510;

void appendRun(std::vector<std::uint8_t>& out, int zeros) {
  while (zeros > 0) {
    if (zeros == 1) {
      out.push_back(0);  // 0xFE 0x01 is the long-run prefix, so one zero goes as a level
      zeros = 0;
    } else if (zeros <= kShortRunMax) {
      out.push_back(kEscape);
      out.push_back(static_cast<std::uint8_t>(zeros));
      zeros = 0;
    } else {
      int run = zeros < kLongRunMax ? zeros : kLongRunMax;
      out.push_back(kEscape);
      out.push_back(0x01);
      out.push_back(static_cast<std::uint8_t>(run - kLongRunMin));
      zeros -= run;
    }
  }
}

}  // namespace

std::vector<std::uint8_t> encodeEscapes(const std::uint8_t* levels, int count) {
  while (count > 0 && levels[count - 1] == 0)
    --count;  // trailing zeros are left out
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(count) + 8);
  int zeros = 0;
  for (int i = 0; i < count; ++i) {
    std::uint8_t level = levels[i];
    if (level == 0) {
      ++zeros;
      continue;
    }
    appendRun(out, zeros);
    zeros = 0;
    if (level == kEscape) {
      out.push_back(kEscape);
      out.push_back(0xFF);
    } else {
      out.push_back(level);
    }
  }
  return out;
}

}  // namespace pv::consolesim
