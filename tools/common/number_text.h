#pragma once
// Numbers given on a tool's command line or in its input files, checked
// against their range.
#include <optional>
#include <string>

namespace pv::tools {

// A whole text that is a number within [low, high].
bool parseNumber(const std::string& text, double low, double high, double& out);
// The same for a whole number; any number text with a whole value will do
// ("12", "1.2e1").
bool parseInteger(const std::string& text, int low, int high, int& out);

// A whole text that is a decimal whole number within [low, high], as strtoll
// reads one: white space and a sign may come first, nothing may follow.
std::optional<long long> parseWhole(const std::string& text, long long low, long long high);

}  // namespace pv::tools
