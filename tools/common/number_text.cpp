#include "tools/common/number_text.h"

#include <cstdlib>

namespace pv::tools {

bool parseNumber(const std::string& text, double low, double high, double& out) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(value >= low && value <= high))
    return false;
  out = value;
  return true;
}

bool parseInteger(const std::string& text, int low, int high, int& out) {
  double value = 0;
  if (!parseNumber(text, low, high, value) || value != static_cast<int>(value))
    return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace pv::tools
