/*
 * Converts IPv4 addresses, first octet in the lowest byte, to dotted decimal text and back; the
 * parser accepts only what the writer produces.
 */
#include "platform/ipv4_text.h"

#include <cstdio>

namespace pv::platform {

void writeIpv4Text(Ipv4 address, char* text) {
  std::snprintf(text, kIpv4TextBytes, "%u.%u.%u.%u", address & 0xFFu, (address >> 8) & 0xFFu,
                (address >> 16) & 0xFFu, (address >> 24) & 0xFFu);
}

std::string ipv4Text(Ipv4 address) {
  char text[kIpv4TextBytes];
  writeIpv4Text(address, text);
  return text;
}

std::optional<Ipv4> parseIpv4(std::string_view text) {
  Ipv4 address = 0;
  std::size_t at = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (at == text.size() || text[at] != '.')
        return std::nullopt;
      ++at;
    }
    const std::size_t first = at;
    unsigned value = 0;
    // At most three digits are read, so "1234" leaves a digit where a dot or the end must follow,
    // and the text is refused.
    while (at < text.size() && at - first < 3 && text[at] >= '0' && text[at] <= '9')
      value = value * 10 + static_cast<unsigned>(text[at++] - '0');
    const std::size_t digits = at - first;
    // Refuses, for example, "256" and "01".
    if (digits == 0 || value > 255 || (digits > 1 && text[first] == '0'))
      return std::nullopt;
    address |= value << (8 * octet);
  }
  if (at != text.size())
    return std::nullopt;
  return address;
}

}  // namespace pv::platform
