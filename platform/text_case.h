#pragma once
// Letter case in names as the drivers compare them (file patterns, registry
// keys and values, environment variables, table columns): only the 26 ASCII
// letters have a case. Every other byte, those above 0x7F included, stands for
// itself whatever the C library's locale says, so a name compares the same on
// every system and in every host process.
#include <cstddef>
#include <string>
#include <string_view>

namespace pv {

constexpr char upperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string& toUpperAscii(std::string& text) {
  for (char& c : text)
    c = upperAscii(c);
  return text;
}

inline std::string& toLowerAscii(std::string& text) {
  for (char& c : text)
    c = lowerAscii(c);
  return text;
}

constexpr bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i]))
      return false;
  }
  return true;
}

constexpr bool endsWithIgnoringCase(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() &&
         sameIgnoringCase(text.substr(text.size() - ending.size()), ending);
}

// Whether the whole name matches a pattern of "*" (any run of characters, the
// empty one too) and "?" (any one character), letters without regard to case.
// One backtracking point, the last "*", is enough: what a "*" matched is only
// ever lengthened.
constexpr bool wildcardMatches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, starAt = std::string_view::npos, nameAtStar = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      nameAtStar = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || lowerAscii(pattern[p]) == lowerAscii(name[n]))) {
      ++p;
      ++n;
    } else if (starAt != std::string_view::npos) {
      p = starAt + 1;
      n = ++nameAtStar;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace pv
