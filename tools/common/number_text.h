#pragma once
// Numbers given on a tool's command line, checked against their range.
#include <string>

namespace pv::tools {

// A whole text that is a number within [low, high].
bool parseNumber(const std::string& text, double low, double high, double& out);
// The same for a whole number.
bool parseInteger(const std::string& text, int low, int high, int& out);

}  // namespace pv::tools
