#pragma once
// Line output for tools whose output scripts and tests read while they run:
// every line is flushed at once.
#include <string>

namespace pv::tools {

void printLine(const std::string& line);
void printError(const std::string& line);

}  // namespace pv::tools
