/*
 * Parses range-checked numbers with strtod and strtoll, and the whole text must be consumed.
 */
#include "tools/common/number_text.h"

#include <cerrno>
#include <cstdlib>

namespace pv::tools {

bool parseNumber(const std::string& text, double low, double high, double& out) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // The negated range test also rejects NaN, since every comparison with it is false.
  if (text.empty() || *end != '\0' || !(value >= low && value <= high))
    return false;
  out = value;
  return true;
}

bool parseInteger(const std::string& text, int low, int high, int& out) {
  double value = 0;
  // The range check runs first, so the cast to int stays in range; "1.5" fails because it becomes
  // 1.
  if (!parseNumber(text, low, high, value) || value != static_cast<int>(value))
    return false;
  out = static_cast<int>(value);
  return true;
}

std::optional<long long> parseWhole(const std::string& text, long long low, long long high) {
  if (text.empty())
    return std::nullopt;
  char* end = nullptr;
  // Cleared first so that ERANGE can only come from this call.
  errno = 0;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || value < low || value > high)
    return std::nullopt;
  return value;
}

}  // namespace pv::tools
