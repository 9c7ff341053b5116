#pragma once
// Levels as host-sim shows them: decimal, hex, or percent of 255 (rounded).
#include <string>
#include <vector>

#include "tools/host-sim/options.h"

namespace pv::hostsim {

// The level right-aligned in four columns, for the screen's rows.
std::string levelCell(unsigned char level, LevelFormat format);
// The level alone ("43", "2b", "17"), for plain lines and logs.
std::string levelWord(unsigned char level, LevelFormat format);
// The levels joined by spaces.
std::string levelWords(const std::vector<unsigned char>& levels, LevelFormat format);
const char* formatName(LevelFormat format);

}  // namespace pv::hostsim
