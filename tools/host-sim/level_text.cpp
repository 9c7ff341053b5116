/*
 * Formats DMX levels as text in the three LevelFormat styles. Cells are padded to four columns for
 * tables, words carry no padding, and percent goes through percentOf.
 */
#include "tools/host-sim/level_text.h"

#include <cstdio>

namespace pv::hostsim {
namespace {

int percentOf(unsigned char level) {
  // Rounds to the nearest percent, since 127 is half of 255: level 128 gives 12927 / 255 = 50, and
  // 255 gives 100.
  return (level * 100 + 127) / 255;
}

}  // namespace

std::string levelCell(unsigned char level, LevelFormat format) {
  char text[8];
  if (format == LevelFormat::Hex)
    std::snprintf(text, sizeof text, "%4x", level);
  else
    std::snprintf(text, sizeof text, "%4d",
                  format == LevelFormat::Percent ? percentOf(level) : level);
  return text;
}

std::string levelWord(unsigned char level, LevelFormat format) {
  char text[8];
  if (format == LevelFormat::Hex)
    std::snprintf(text, sizeof text, "%02x", level);
  else
    std::snprintf(text, sizeof text, "%d",
                  format == LevelFormat::Percent ? percentOf(level) : level);
  return text;
}

std::string levelWords(const std::vector<unsigned char>& levels, LevelFormat format) {
  std::string text;
  for (unsigned char level : levels)
    text += (text.empty() ? "" : " ") + levelWord(level, format);
  return text;
}

const char* formatName(LevelFormat format) {
  switch (format) {
    case LevelFormat::Hex:
      return "hex";
    case LevelFormat::Percent:
      return "percent";
    case LevelFormat::Decimal:
      break;
  }
  // Decimal falls through to this shared return, so any value outside the named cases also reads
  // "decimal".
  return "decimal";
}

}  // namespace pv::hostsim
