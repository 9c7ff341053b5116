/*
 * Converts between bytes and hex text. hexBytes writes two lower-case digits per byte.
 * parseHexWords splits each argument at blanks, has appendHexWord turn every word into whole bytes
 * through hexDigit, and gives up at the first bad word.
 */
#include "tools/common/hex_text.h"

namespace pv::tools {
namespace {

// Gives the value of one hex digit in either case, or -1 for any other character, which callers
// take as not hex.
int hexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hexBytes(const std::uint8_t* data, std::size_t size, const std::string& separator) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // Reserves two digits and one separator per byte, one separator more than is written, so the
  // string is not reallocated while it fills.
  text.reserve(size * (2 + separator.size()));
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0)
      text += separator;
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0F];
  }
  return text;
}

namespace {

// The words of `text` between spaces and tabs.
std::vector<std::string> splitAtBlanks(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = text.find_first_not_of(" \t");
  while (start != std::string::npos) {
    std::size_t end = text.find_first_of(" \t", start);
    // With npos, substr takes the rest of the text, so the last word needs no trailing blank.
    parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    start = end == std::string::npos ? end : text.find_first_not_of(" \t", end);
  }
  return parts;
}

// Whole bytes of one word, an optional 0x first; false when it is not one.
bool appendHexWord(std::string word, std::vector<std::uint8_t>& bytes) {
  // The prefix is dropped only when more characters follow it, so a bare "0x" is kept and then
  // fails as non-hex.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
    word = word.substr(2);
  if (word.empty() || word.size() % 2 != 0)
    return false;
  for (std::size_t i = 0; i < word.size(); i += 2) {
    int high = hexDigit(word[i]);
    int low = hexDigit(word[i + 1]);
    if (high < 0 || low < 0)
      return false;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

}  // namespace

// An argument may itself hold several words: cmd passes "90 3c 7f" as one.
std::optional<std::vector<std::uint8_t>> parseHexWords(const std::vector<std::string>& words) {
  std::vector<std::uint8_t> bytes;
  for (const std::string& argument : words) {
    auto parts = splitAtBlanks(argument);
    // An argument made only of blanks fails the whole parse, while an empty list of arguments
    // yields an empty byte vector.
    if (parts.empty())
      return std::nullopt;
    for (const std::string& part : parts) {
      if (!appendHexWord(part, bytes))
        return std::nullopt;
    }
  }
  return bytes;
}

}  // namespace pv::tools
